#pragma once

#include <string>

#include "tools/resources-server/Catalog.h"

namespace Velmora::ResourcesServer {

// Where the catalog's files are found under the server's (or an export's) root.
inline const std::string kFilesPrefix = "/files/";

// The absolute URL of a catalog file; baseUrl has no trailing '/'.
std::string FilePermalink(const std::string& baseUrl, const CatalogFile& file);

// The JSON answer to a query for the ';'-separated ids of one type: {"resources": [...]} with one
// element per known product, in the order asked. Unknown ids are left out.
std::string BuildResourcesAnswer(const Catalog& catalog, const std::string& type,
                                 const std::string& ids, const std::string& baseUrl);

}  // namespace Velmora::ResourcesServer
