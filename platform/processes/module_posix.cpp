#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/processes/module.h"

namespace Velmora::Platform {

std::string ModuleFileName() {
    // A shared library is named by the path it was loaded from. The main program has no such
    // name (the loader would offer argv[0], which may be relative or made up), so the kernel's
    // link to the running executable is asked instead.
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&ModuleFileName), &info, reinterpret_cast<void**>(&module),
                RTLD_DL_LINKMAP) != 0 &&
        module != nullptr && module->l_name != nullptr && module->l_name[0] == '/') {
        return module->l_name;
    }
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "readlink /proc/self/exe returned %d\n", error.value());
        return {};
    }
    return executable.string();
}

}  // namespace Velmora::Platform
