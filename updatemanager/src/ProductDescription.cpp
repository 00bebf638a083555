#include "updatemanager/src/ProductDescription.h"

#include <algorithm>
#include <boost/optional.hpp>
#include <limits>
#include <sstream>

#include "foundation/CLog.h"
#include "foundation/Resources.h"
#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/ReleaseNotesFile.h"

namespace Velmora::UpdateManager {

namespace {

using boost::property_tree::ptree;

// Sizes are decimal digits only: the stream reading would turn "-5" into a huge size.
struct DecimalSizeTranslator {
    using internal_type = std::string;
    using external_type = std::uint64_t;

    boost::optional<std::uint64_t> get_value(const std::string& text) const {
        if (text.empty()) return boost::none;
        std::uint64_t value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') return boost::none;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return boost::none;
            }
            value = value * 10 + digit;
        }
        return value;
    }
};

std::string TextOrEmpty(const ptree& tree, const std::string& path) {
    return tree.get<std::string>(path, std::string());
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The expected SHA-256 of a file, lower-cased; empty when the tree offers none. Anything but 64
// hexadecimal digits fails the element like any other unreadable value: a damaged digest must
// not quietly leave the download to the weaker MD5.
std::string Sha256OrEmpty(const ptree& tree) {
    const boost::optional<const ptree&> node = tree.get_child_optional("sha256");
    if (!node) return std::string();
    std::string digest = node->data();
    if (!node->empty() || digest.size() != 64 ||
        !std::all_of(digest.begin(), digest.end(), IsHexDigit)) {
        throw boost::property_tree::ptree_bad_data("\"sha256\" is not 64 hexadecimal digits",
                                                   digest);
    }
    for (char& c : digest) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return digest;
}

bool IsOnly64Bit(const ptree& properties, const std::string& latestVersion) {
    const std::string only = TextOrEmpty(properties, "64bit_only");
    if (only == "true" || only == "1") return true;
    const std::string first64Bit = TextOrEmpty(properties, "first_64bit_only");
    if (!first64Bit.empty()) return ParseVersion(first64Bit) <= ParseVersion(latestVersion);
    return false;
}

// The number before the first dot, read like std::stoi, which throws when there is none.
std::int32_t MajorVersion(const std::string& latestVersion) {
    return std::stoi(latestVersion.substr(0, latestVersion.find('.')));
}

// Appends the usable components of the element. Components already appended stay when a later
// one fails to read.
void ReadComponents(const ptree& element, std::vector<Component>& components) {
    components.clear();
    const boost::optional<const ptree&> list = element.get_child_optional("components");
    if (!list) return;
    for (const auto& child : *list) {
        const ptree& item = child.second;
        Component component;
        component.checksum = item.get<std::string>("checksum");
        component.sha256 = Sha256OrEmpty(item);
        component.kind = item.get<std::string>("kind");
        component.hash = item.get<std::string>("hash");
        component.size = item.get<std::uint64_t>("size", DecimalSizeTranslator());
        component.permalink = item.get<std::string>("permalink");
        if (component.permalink.empty() || component.checksum.empty() || component.hash.empty() ||
            component.kind.empty() || component.kind == "zuv") {
            continue;
        }
        components.push_back(component);
    }
}

void LogParseError(const boost::property_tree::ptree_error& error) {
    CLog* log = CLog::Instance();
    if (log->IsEnabled(4, "description")) {
        std::ostringstream message;
        message << "Velmora::UpdateManager::ProductDescription::AddResourceServerInfo"
                << "Parse error: " << error.what();
        log->Write(4, message, "description");
    }
}

}  // namespace

bool ProductDescription::AddResourceServerInfo(const ptree& element) {
    try {
        const std::string sku = element.get<std::string>("product_sku");
        const std::string productId = TextOrEmpty(element, "product_id");
        if (sku != id && productId != id) return false;

        const std::string newName = name.empty() ? element.get<std::string>("name") : name;
        const std::string newPermalink = element.get<std::string>("permalink");
        const std::string newLatestVersion = element.get<std::string>("version");
        const std::string newSha256 = Sha256OrEmpty(element);
        std::string newProductPageUrl = TextOrEmpty(element, "links.product_page.href");
        const std::string newFaqUrl = TextOrEmpty(element, "links.faq_page.href");
        const std::string newBuyUrl = TextOrEmpty(element, "links.buy.href");
        const std::string newProductResourcesUrl =
            TextOrEmpty(element, "links.product_resources.href");
        if (newProductPageUrl.empty()) {
            newProductPageUrl = element.get<std::string>("resources_site_link");
        }

        const std::string releaseNotes = TextOrEmpty(element, "release_notes_html");
        RequireUtf8(releaseNotes);
        std::string newReleaseNotesUrl;
        if (!releaseNotes.empty()) {
            // The resources folder is expected to end with a separator.
            const std::string destDir = Resources::Instance()->GetResourcesFolder() + "temp";
            newReleaseNotesUrl = WriteReleaseNotesFile(destDir, type, id, releaseNotes);
        }

        platformMinVersion = TextOrEmpty(element, "platform_min_version");
        platformMaxVersion = TextOrEmpty(element, "platform_max_version");
        platformDisplayVersion = TextOrEmpty(element, "platform_display_version");
        only64Bit = IsOnly64Bit(properties, newLatestVersion);
        if (only64Bit && platformDisplayVersion.find("64") == std::string::npos) {
            platformDisplayVersion += " 64 bit";
        }
        downloadSize =
            element.get_optional<std::uint64_t>("size", DecimalSizeTranslator()).value_or(0);
        downloadChecksum = TextOrEmpty(element, "checksum");
        downloadSha256 = newSha256;

        name = newName;
        permalink = newPermalink;
        latestVersion = newLatestVersion;
        productPageUrl = newProductPageUrl;
        buyUrl = newBuyUrl;
        releaseNotesUrl = newReleaseNotesUrl;
        productResourcesUrl = newProductResourcesUrl;
        faqUrl = newFaqUrl;

        const std::int32_t newMajorVersion = MajorVersion(latestVersion);
        serverSku = sku;
        majorVersion = newMajorVersion;

        ReadComponents(element, components);
        return true;
    } catch (const boost::property_tree::ptree_error& error) {
        LogParseError(error);
        return false;
    }
}

}  // namespace Velmora::UpdateManager
