#pragma once

#include <string>
#include <vector>

#include "tools/resources-server/Catalog.h"

namespace Velmora::ResourcesServer {

// What the signatures of the catalog's files say they are, against what the catalog publishes
// them as: an installer must be bound to its product's SKU and version, a component's file to the
// component's kind and hash, as the updater requires before it runs or unpacks them. Each list
// holds one line per file, naming the product and the file.
struct ReleaseBindingCheck {
    // Files signed for another release: the updater would never use them, and publishing them
    // is what a relabelling attack looks like.
    std::vector<std::string> disagreeing;
    // Files whose signature binds them to nothing (or that carry none this check can read): the
    // updater refuses them too, but a catalog of plain files still serves for tests and mirrors.
    std::vector<std::string> unbound;
};

// Reads the signature of every file the catalog publishes; throws CatalogError when a file
// cannot be read.
ReleaseBindingCheck CheckReleaseBindings(const Catalog& catalog);

}  // namespace Velmora::ResourcesServer
