#include "tests/support/FolderLink.h"

namespace TestSupport {

void MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::filesystem::create_directory_symlink(target, link);
}

}  // namespace TestSupport
