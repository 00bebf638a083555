/*
 * Resolves a relative path to a real file under a folder in two stages: first on the text alone,
 * then on the canonical locations once symbolic links are followed.
 */
#include "tools/resources-server/FolderPath.h"

#include <algorithm>
#include <system_error>

#include "tools/resources-server/Catalog.h"

namespace Velmora::ResourcesServer {

namespace fs = std::filesystem;

fs::path ResolveInsideFolder(const fs::path& folder, const std::string& relativePath) {
    const fs::path path(relativePath);
    if (relativePath.empty() || path.has_root_path()) {
        throw CatalogError("path \"" + relativePath + "\" must be relative to the catalog folder");
    }
    // A ".." is refused even where it would stay inside: "a/../b" throws.
    for (const fs::path& part : path) {
        if (part == "..") {
            throw CatalogError("path \"" + relativePath + "\" leaves the catalog folder");
        }
    }
    std::error_code error;
    const fs::path file = fs::canonical(folder / path, error);
    if (error || !fs::is_regular_file(file)) {
        throw CatalogError("file \"" + relativePath + "\" does not exist");
    }
    // A symbolic link may still point elsewhere: compare the real locations.
    const fs::path root = fs::canonical(folder);
    // Compared part by part, not as text: "/srv/cat" is a text prefix of "/srv/catalog2/f", yet
    // "cat" and "catalog2" differ as parts.
    if (std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first != root.end()) {
        throw CatalogError("path \"" + relativePath + "\" leads outside the catalog folder");
    }
    return file;
}

}  // namespace Velmora::ResourcesServer
