#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "updatemanager/src/Component.h"
#include "updatemanager/src/ScannedProduct.h"

namespace Velmora::UpdateManager {

// The engine's record of one product: the local fields, then what the resources server says
// about its latest release.
struct ProductDescription : ScannedProduct {
    // Takes over one element of the server's "resources" list. Returns false, leaving the
    // record unchanged, when neither its "product_sku" nor its "product_id" is this product's
    // id. A missing key, a component size that is not a number, or a "sha256" (the product's or
    // a component's) that is not 64 hexadecimal digits is logged and gives false; fields
    // assigned before the failure keep their new values. Throws std::range_error when
    // "release_notes_html" is not UTF-8, and std::invalid_argument or std::out_of_range when
    // the latest version does not begin with a 32-bit number.
    bool AddResourceServerInfo(const boost::property_tree::ptree& element);

    std::string latestVersion;
    // Download URL of the complete installer.
    std::string permalink;
    std::string productPageUrl;
    // "file://" URL of the release notes written to disk; empty when none were written.
    std::string releaseNotesUrl;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    bool only64Bit = false;
    std::string productResourcesUrl;
    std::string faqUrl;
    std::uint64_t downloadSize = 0;
    // Expected MD5 of the complete installer.
    std::string downloadChecksum;
    // Expected SHA-256 of the complete installer, lower-case hex; empty when the server gives
    // none. When given, the download is verified against it instead of the MD5.
    std::string downloadSha256;
    std::string buyUrl;
    std::string serverSku;
    std::int32_t majorVersion = 0;
    std::vector<Component> components;
};

}  // namespace Velmora::UpdateManager
