#include "updatemanager/src/InstalledVersions.h"

#include "platform/files/record_file.h"
#include "platform/system/known_folders.h"
#include "platform/system/version_resource.h"
#include "updatemanager/src/JsonRecord.h"
#include "updatemanager/src/ParseVersion.h"
#include "updatemanager/src/UpdateManagerLog.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxRecordBytes = 64 * 1024;
// SKUs are short names; a longer one is not kept, so that every entry stays small.
constexpr std::size_t maxSkuBytes = 256;
const std::string recordName = "installed-versions.json";

// A record that is read is a JSON object of SKU to version text.
bool IsObject(const boost::property_tree::ptree& tree) {
    if (!tree.data().empty()) return false;
    for (const auto& [sku, version] : tree) {
        if (sku.empty()) return false;
    }
    return true;
}

// The record as it stands, said in the log when it is there but cannot be used. One that is not
// an object of versions counts as damaged.
JsonRecord ReadRecord(const fs::path& file) {
    JsonRecord record = ReadJsonRecord(file, maxRecordBytes);
    if (record.state == JsonRecordState::read && !IsObject(record.tree)) {
        record.state = JsonRecordState::damaged;
        record.tree.clear();
    }
    if (record.state != JsonRecordState::read && record.state != JsonRecordState::missing) {
        UpdateManagerLog(3, RecordProblem(file, record) + ": no installed version is known");
    }
    return record;
}

// The version `record` holds for `sku`: only a text in the one form of a version counts.
std::string VersionIn(const boost::property_tree::ptree& record, const std::string& sku) {
    const auto found = record.find(sku);
    if (found == record.not_found() || !found->second.empty()) return "";
    const std::string& version = found->second.data();
    return IsCanonicalVersion(version) ? version : "";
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
    return *state / "Velmora" / "Updater" / recordName;
}

void SweepKilledInstalledVersionsWrites() {
    if (const std::optional<fs::path> file = InstalledVersionsFile()) {
        Platform::SweepKilledRecordWrites(file->parent_path(), recordName);
    }
}

std::string RecordedInstalledVersion(const std::string& sku) {
    const std::optional<fs::path> file = InstalledVersionsFile();
    if (!file) return "";
    return VersionIn(ReadRecord(*file).tree, sku);
}

bool RecordInstalledVersion(const std::string& sku, const std::string& version) {
    if (sku.empty() || sku.size() > maxSkuBytes) {
        UpdateManagerLog(4, "A SKU of " + std::to_string(sku.size()) +
                                " bytes is not kept in the installed versions");
        return false;
    }
    if (!IsCanonicalVersion(version)) {
        UpdateManagerLog(4, "The installed version of " + sku + ", " + version +
                                ", is not of the form of a version: it is not kept");
        return false;
    }
    const std::optional<fs::path> file = InstalledVersionsFile();
    if (!file) {
        UpdateManagerLog(3, "No state folder: the installed version of " + sku + " is not kept");
        return false;
    }
    std::error_code error;
    fs::create_directories(file->parent_path(), error);
    // Updaters of other products may finish at the same moment: each reads, adds its own and
    // writes back under the lock, so that none writes over another's entry.
    const std::unique_ptr<Platform::LockFile> lock = Platform::LockRecord(*file);
    if (!lock) {
        UpdateManagerLog(4, "Cannot lock " + QuotedPath(*file) + ": the installed version of " +
                                sku + " is not kept");
        return false;
    }
    JsonRecord record = ReadRecord(*file);
    // A record that is there but cannot be read may hold other products' versions: replaced by
    // one that holds this product's alone, it would take theirs. It is left as it is. What is no
    // file (a link, a FIFO) holds no record of ours and is replaced.
    if (record.state != JsonRecordState::read && record.state != JsonRecordState::missing &&
        record.state != JsonRecordState::notRegular) {
        UpdateManagerLog(4, QuotedPath(*file) + " is kept as it is: the installed version of " +
                                sku + " is not kept");
        return false;
    }
    boost::property_tree::ptree& entries = record.tree;
    if (const std::string known = VersionIn(entries, sku);
        !known.empty() && ParseVersion(known) >= ParseVersion(version)) {
        return true;
    }
    entries.erase(sku);
    entries.push_back({sku, boost::property_tree::ptree(version)});
    // Written larger than it may be read, the record would know nothing from then on.
    const std::string text = JsonRecordText(entries);
    if (text.size() > maxRecordBytes) {
        UpdateManagerLog(4, QuotedPath(*file) + " would grow past " +
                                std::to_string(maxRecordBytes) +
                                " bytes: the installed version of " + sku + " is not kept");
        return false;
    }
    if (const auto failure = Platform::WriteRecordFile(*file, text)) {
        UpdateManagerLog(
            4, "Cannot write " + QuotedPath(*file) + ": " + Platform::ErrorText(*failure));
        return false;
    }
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
