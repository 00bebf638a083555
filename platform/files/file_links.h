#pragma once

#include <filesystem>
#include <optional>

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

// The path of what exists at `path` with every link and reparse point on the way resolved, as
// the system names it (POSIX realpath; Windows the final path of an open handle, in the case the
// disk keeps, without the extended-length prefix). Nothing, with the system's reason in
// `error`, when it cannot be opened. Any thread; blocks on the file system.
std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path& path,
                                                  SystemError& error);

}  // namespace Velmora::Platform
