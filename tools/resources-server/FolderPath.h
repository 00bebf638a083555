#pragma once

#include <filesystem>
#include <string>

namespace Velmora::ResourcesServer {

// The file that relativePath names inside folder, or CatalogError when the path is absolute,
// climbs out with "..", or reaches outside through a symbolic link. The file must exist.
std::filesystem::path ResolveInsideFolder(const std::filesystem::path& folder,
                                          const std::string& relativePath);

}  // namespace Velmora::ResourcesServer
