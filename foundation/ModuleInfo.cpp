#include "foundation/ModuleInfo.h"

#include <cctype>

#include "platform/module.h"
#include "platform/utf8_path.h"
#include "platform/version_resource.h"

namespace Velmora {

std::string GetDyLibFullPath() {
    std::string path = Platform::ModuleFileName();
    if (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
        path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    }
    return path;
}

bool GetFileVersionString(const std::string& path, std::string& version) {
    const std::optional<Platform::FixedFileVersion> fixed =
        Platform::ReadFixedFileVersion(Platform::PathFromUtf8(path));
    if (!fixed) return false;
    const unsigned major = (fixed->fileVersionMS >> 16) & 0xFF;
    const unsigned minor = fixed->fileVersionMS & 0xFF;
    const unsigned build = fixed->fileVersionLS >> 16;
    const unsigned revision = fixed->fileVersionLS & 0xFFFF;
    version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) +
              "." + std::to_string(revision);
    return true;
}

}  // namespace Velmora
