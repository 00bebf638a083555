#pragma once

#include <filesystem>

#include "platform/system/system_error.h"

namespace Velmora::Platform {

// What stands at a path, the last part not followed.
enum class PathLink {
    missing,  // nothing is there
    plain,    // a file or folder that is neither a link nor a reparse point
    link,     // a symbolic link, or a reparse point on Windows (a junction, a mount point, ...)
    unknown,  // the system could not tell; `error` says why
};

struct LinkCheck {
    PathLink kind = PathLink::unknown;
    SystemError error;  // set when kind is unknown
};

// Whether `path` itself is a link or reparse point, which a program writing below it would pass
// through. The standard library reports symbolic links but not every reparse point (a junction
// is a plain folder to it), hence the system's own view. Only a path that is not there is
// "missing": any other failure to look is "unknown", which a caller takes as a link. Any thread;
// blocks on the file system.
LinkCheck CheckForLink(const std::filesystem::path& path);

}  // namespace Velmora::Platform
