#pragma once

#include <filesystem>

namespace TestSupport {

// A link at `link` to the existing folder `target` (absolute), of the kind a user or an
// installer puts in place: a symbolic link on POSIX, a junction on Windows. The link alone is
// removed when this goes; let it go before the folder that holds it is removed, as the standard
// library does not see a junction as a link and would remove its target's contents and then fail.
class FolderLink {
public:
    FolderLink(const std::filesystem::path& link, const std::filesystem::path& target);
    ~FolderLink();
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

private:
    std::filesystem::path link;
};

}  // namespace TestSupport
