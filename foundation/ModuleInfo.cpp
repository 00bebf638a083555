/*
 * Answers two questions through the platform layer: where the running module lies, and which file
 * version a given file carries.
 */
#include "foundation/ModuleInfo.h"

#include "platform/processes/module.h"
#include "platform/system/version_resource.h"
#include "platform/text/utf8_path.h"

namespace Velmora {

// The platform already writes the drive letter in upper case.
std::string GetDyLibFullPath() { return Platform::ModuleFileName(); }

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
