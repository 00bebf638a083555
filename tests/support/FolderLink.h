#pragma once

#include <filesystem>

namespace TestSupport {

// Makes `link` a new link to the existing folder `target` (absolute), the kind a user or an
// installer puts in place: a symbolic link on POSIX, a junction on Windows. A folder that holds
// such a link is removed by the system's own means only: the standard library's remove_all does
// not see a junction as a link and empties its target first.
void MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace TestSupport
