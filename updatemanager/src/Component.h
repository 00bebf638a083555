#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "updatemanager/src/ProductStatus.h"

namespace Velmora::UpdateManager {

// A piece of a product that the server offers for download and installation on its own.
struct Component {
    std::string permalink;
    // Expected MD5 of the file, lower-case hex.
    std::string checksum;
    // Identity of the content; the installed component is current when its hash matches.
    std::string hash;
    // Names the component's ".info" file.
    std::string kind;
    std::uint64_t size = 0;
    // Expected SHA-256 of the file, lower-case hex; when given, verified instead of the MD5.
    std::string sha256;
};

// The installer's record of one component: where it is downloaded to and where it stands.
struct InstallerComponent {
    std::string url;
    // The component's name; with its hash, the release its file must be signed for.
    std::string kind;
    std::filesystem::path filePath;
    ProductStatus state = ProductStatus::Unknown;
    // From the component's ".info" file; empty when there is none.
    std::string installedHash;
    std::string hash;
};

}  // namespace Velmora::UpdateManager
