#include "updatemanager/src/InstalledVersions.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <random>
#include <sstream>

#include "platform/files/durable_file.h"
#include "platform/files/file_read.h"
#include "platform/files/file_rename.h"
#include "platform/system/known_folders.h"
#include "platform/system/version_resource.h"
#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/UpdateManagerLog.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxRecordBytes = 64 * 1024;

// The record as it stands; empty when there is none or it cannot be used.
boost::property_tree::ptree ReadRecord(const fs::path& file) {
    boost::property_tree::ptree record;
    std::error_code missing;
    if (!fs::exists(file, missing)) return record;
    std::string text;
    if (Platform::ReadFileUpTo(file, maxRecordBytes, text) || text.size() > maxRecordBytes) {
        UpdateManagerLog(3, "Cannot read " + QuotedPath(file) + ": no installed version is known");
        return {};
    }
    try {
        std::istringstream json(text);
        boost::property_tree::read_json(json, record);
    } catch (const boost::property_tree::json_parser_error&) {
        UpdateManagerLog(3, QuotedPath(file) + " is damaged: no installed version is known");
        return {};
    }
    return record;
}

std::string VersionText(const Platform::FixedFileVersion& version) {
    return std::to_string(version.fileVersionMS >> 16) + "." +
           std::to_string(version.fileVersionMS & 0xFFFF) + "." +
           std::to_string(version.fileVersionLS >> 16) + "." +
           std::to_string(version.fileVersionLS & 0xFFFF);
}

}  // namespace

std::optional<fs::path> InstalledVersionsFile() {
    const std::optional<fs::path> state =
        Platform::KnownFolder(Platform::KnownFolderKind::LocalState);
    if (!state) return std::nullopt;
    return *state / "Velmora" / "Updater" / "installed-versions.json";
}

std::string RecordedInstalledVersion(const std::string& sku) {
    const std::optional<fs::path> file = InstalledVersionsFile();
    if (!file) return "";
    // A SKU is one key: no path of the tree reads a '.' in it as a step.
    const boost::property_tree::ptree record = ReadRecord(*file);
    const auto found = record.find(sku);
    if (found == record.not_found() || !found->second.empty()) return "";
    return found->second.data();
}

bool RecordInstalledVersion(const std::string& sku, const std::string& version) {
    const std::optional<fs::path> file = InstalledVersionsFile();
    if (!file) {
        UpdateManagerLog(3, "No state folder: the installed version of " + sku + " is not kept");
        return false;
    }
    boost::property_tree::ptree record = ReadRecord(*file);
    const auto found = record.find(sku);
    if (found != record.not_found()) {
        if (found->second.empty() && ParseVersion(found->second.data()) >= ParseVersion(version)) {
            return true;
        }
        record.erase(record.to_iterator(found));
    }
    record.push_back({sku, boost::property_tree::ptree(version)});
    std::error_code error;
    fs::create_directories(file->parent_path(), error);
    // A name of its own: updaters of other products may write the record at the same time.
    const fs::path temporary = fs::path(*file) += ".tmp-" + std::to_string(std::random_device()());
    std::ostringstream text;
    boost::property_tree::write_json(text, record);
    std::optional<Platform::SystemError> failure =
        Platform::WriteFileAndFlush(temporary, text.str());
    if (!failure) failure = Platform::RenameFile(temporary, *file);
    if (failure) {
        fs::remove(temporary, error);
        UpdateManagerLog(
            4, "Cannot write " + QuotedPath(*file) + ": " + Platform::ErrorText(*failure));
        return false;
    }
    Platform::FlushFolder(file->parent_path());
    return true;
}

std::string RollbackRefusal(const std::string& sku, const std::string& offered,
                            const fs::path& productExecutable) {
    std::string known = RecordedInstalledVersion(sku);
    if (const auto resource = Platform::ReadFixedFileVersion(productExecutable)) {
        const std::string product = VersionText(*resource);
        if (ParseVersion(product) > ParseVersion(known)) known = product;
    }
    if (known.empty() || ParseVersion(offered) >= ParseVersion(known)) return "";
    return "the resources server offers " + offered + ", older than " + known + " installed";
}

}  // namespace Velmora::UpdateManager
