/*
 * Writes the answers and files of a catalog to disk, in the folder layout its URLs describe. For
 * each product ExportCatalog writes one answer per key through WriteAnswer, then copies the
 * installer and component files.
 */
#include "tools/resources-server/StaticExport.h"

#include <fstream>
#include <system_error>

#include "tools/resources-server/ResourcesAnswer.h"

namespace Velmora::ResourcesServer {

namespace {

namespace fs = std::filesystem;

void WriteAnswer(const Catalog& catalog, const Product& product, const std::string& key,
                 const fs::path& outFolder, const std::string& baseUrl) {
    const fs::path folder = outFolder / "api" / "resources" / product.type / key / "windows";
    fs::create_directories(folder);
    std::ofstream out(folder / "latest", std::ios::binary);
    out << BuildResourcesAnswer(catalog, product.type, key, baseUrl);
    // Streams fail silently, so this one check after flushing catches a failed open as well as a
    // failed write.
    if (!out.flush()) {
        throw fs::filesystem_error("cannot write", folder / "latest",
                                   std::make_error_code(std::errc::io_error));
    }
}

void CopyFile(const CatalogFile& file, const fs::path& outFolder) {
    // The prefix loses its leading '/' because joining an absolute path would discard outFolder:
    // "out" / "/files/" is "/files/".
    const fs::path target = outFolder / kFilesPrefix.substr(1) / file.relativePath;
    fs::create_directories(target.parent_path());
    fs::copy_file(file.absolutePath, target, fs::copy_options::overwrite_existing);
}

}  // namespace

void ExportCatalog(const Catalog& catalog, const fs::path& outFolder, const std::string& baseUrl) {
    for (const Product& product : catalog.products) {
        WriteAnswer(catalog, product, product.sku, outFolder, baseUrl);
        // A product with an id gets a second copy of its answer, so either key finds it.
        if (!product.id.empty()) WriteAnswer(catalog, product, product.id, outFolder, baseUrl);
        CopyFile(product.installer, outFolder);
        for (const Component& component : product.components) CopyFile(component.file, outFolder);
    }
}

}  // namespace Velmora::ResourcesServer
