/*
 * Maps one rule of a definition to the finder object that will carry it out; no version is looked
 * up here. MakeRuleFinder chooses by the first member's name and prepares file paths itself, while
 * MakeRegKeyFinder checks and unpacks the array of a registry rule. A rule that cannot be used
 * gives null, so callers must test the result before calling through it.
 */
#include "updatemanager/src/scanner/RuleFinder.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/CLog.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/ReleaseNotesFile.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/NativeSeparators.h"
#include "updatemanager/src/scanner/PathMacros.h"
#include "updatemanager/src/scanner/ProductFields.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

namespace Velmora::UpdateManager {

namespace {

using boost::property_tree::ptree;

void Warn(const std::string& text, const std::string& kind) {
    CLog* log = CLog::Instance();
    if (log->IsEnabled(3, "update_manager")) {
        std::ostringstream message;
        message << text << " '" << kind << "'";
        log->Write(3, message, "update_manager");
    }
}

std::unique_ptr<VersionFinder> MakeRegKeyFinder(const std::string& kind, const ptree& value) {
    if (value.size() != 2 && value.size() != 3) {
        Warn("Missing a string in RegkeyVersionFinder definition in json", kind);
        return nullptr;
    }
    std::vector<std::string> texts;
    for (const auto& element : value) texts.push_back(element.second.data());
    // Two texts become three, the added one empty, so texts[2] can be read and stands for no
    // sub-folder.
    texts.resize(3);
    try {
        for (const std::string& text : texts) RequireUtf8(text);
    } catch (const std::range_error&) {
        Warn("Text that is no UTF-8 in RegkeyVersionFinder definition in json", kind);
        return nullptr;
    }
    return std::make_unique<RegKeyVersionFinder>(texts[0], texts[1], texts[2]);
}

}  // namespace

std::unique_ptr<VersionFinder> MakeRuleFinder(const ptree& rule, const ScannedProduct& product) {
    // front() below needs at least one member.
    if (rule.empty()) return nullptr;
    const std::string& kind = rule.front().first;
    const ptree& value = rule.front().second;
    if (kind == "file" || kind == "json") {
        // The order matters: a path macro inside an inserted property text is still replaced, and
        // separators are converted last, so those brought in by properties and macros are covered
        // too.
        const std::filesystem::path path = Platform::PathFromUtf8(
            WithNativeSeparators(ExpandPathMacros(ExpandProductFields(value.data(), product))));
        if (kind == "file") return std::make_unique<FileVersionFinder>(path);
        return std::make_unique<JsonVersionFinder>(path);
    }
    if (kind == "regkey") return MakeRegKeyFinder(kind, value);
    Warn("Could not add Unknown Rule", kind);
    return nullptr;
}

}  // namespace Velmora::UpdateManager
