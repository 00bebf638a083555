#pragma once

#include <filesystem>
#include <string>

#include "tools/resources-server/Catalog.h"

namespace Velmora::ResourcesServer {

// Writes the catalog as static files under outFolder, for any static web server to host at
// baseUrl: api/resources/<type>/<sku or id>/windows/latest holds the answer for that single
// product, and files/ holds copies of the catalog's files. Throws std::filesystem errors.
void ExportCatalog(const Catalog& catalog, const std::filesystem::path& outFolder,
                   const std::string& baseUrl);

}  // namespace Velmora::ResourcesServer
