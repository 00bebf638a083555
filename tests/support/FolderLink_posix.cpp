/*
 * Makes the folder link as a symbolic link and later removes the link alone.
 */
#include "tests/support/FolderLink.h"

namespace TestSupport {

FolderLink::FolderLink(const std::filesystem::path& link, const std::filesystem::path& target)
    : link(link) {
    std::filesystem::create_directory_symlink(target, link);
}

FolderLink::~FolderLink() {
    std::error_code ignored;
    // With an error code, remove reports failure without throwing from the destructor.
    std::filesystem::remove(link, ignored);
}

}  // namespace TestSupport
