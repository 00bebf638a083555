/*
 * Compares the release each published file is signed for with the one the catalog lists it under.
 * CheckReleaseBindings walks the installers and components, and Check sorts each mismatch into one
 * of two lists; agreement adds nothing. Mismatches do not stop the walk, but a file that cannot be
 * opened does.
 */
#include "tools/resources-server/ReleaseBindings.h"

#include <fstream>
#include <optional>

#include "trust/release_binding.h"
#include "updatemanager/src/install/ReleaseCheck.h"

namespace Velmora::ResourcesServer {
namespace {

using Trust::ReleaseBinding;

std::optional<ReleaseBinding> BindingOf(const CatalogFile& file) {
    std::ifstream in(file.absolutePath, std::ios::binary);
    if (!in) throw CatalogError("cannot read " + file.relativePath);
    return Trust::ReadReleaseBinding(
        [&in](std::uint64_t offset, char* buffer, std::size_t size) -> std::int64_t {
            // An earlier read that reached the end leaves the fail state set, and read() would
            // then return nothing from any offset.
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(buffer, static_cast<std::streamsize>(size));
            // Reaching the end is no error: with 10 bytes left of 64 asked for, the result is 10.
            // Only a broken stream gives -1.
            return in.bad() ? -1 : static_cast<std::int64_t>(in.gcount());
        },
        file.size);
}

void Check(const CatalogFile& file, const ReleaseBinding& published, const std::string& product,
           ReleaseBindingCheck& check) {
    const std::optional<ReleaseBinding> bound = BindingOf(file);
    const std::string what = product + ": " + file.relativePath + " is signed for ";
    const std::string asPublished = ", not for " + Trust::ReleaseBindingText(published);
    if (!bound) {
        check.unbound.push_back(what + "no particular release" + asPublished +
                                "; the updater will not use it");
    } else if (!UpdateManager::IsSameRelease(*bound, published)) {
        check.disagreeing.push_back(what + Trust::ReleaseBindingText(*bound) + asPublished);
    }
}

}  // namespace

ReleaseBindingCheck CheckReleaseBindings(const Catalog& catalog) {
    ReleaseBindingCheck check;
    for (const Product& product : catalog.products) {
        const std::string name = product.type + " " + product.sku + " " + product.version;
        Check(product.installer, {product.sku, product.version}, name, check);
        for (const Component& component : product.components) {
            Check(component.file, {component.kind, component.hash}, name + ", component", check);
        }
    }
    return check;
}

}  // namespace Velmora::ResourcesServer
