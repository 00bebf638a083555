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
const std::string recordName = "installed-versions.json";

// The record as it stands, said in the log when it is there but cannot be used.
JsonRecord ReadRecord(const fs::path& file) {
    JsonRecord record = ReadJsonRecord(file, maxRecordBytes);
    if (record.state != JsonRecordState::read && record.state != JsonRecordState::missing) {
        UpdateManagerLog(3, RecordProblem(file, record) + ": no installed version is known");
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
    // A SKU is one key: no path of the tree reads a '.' in it as a step.
    const boost::property_tree::ptree record = ReadRecord(*file).tree;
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
    // A record that is there but cannot be read now may hold other products' versions: it is
    // not written over. One that is damaged or not ours is replaced.
    if (record.state == JsonRecordState::unreadable) {
        UpdateManagerLog(4, "The installed version of " + sku + " is not kept");
        return false;
    }
    boost::property_tree::ptree& entries = record.tree;
    const auto found = entries.find(sku);
    if (found != entries.not_found()) {
        if (found->second.empty() && ParseVersion(found->second.data()) >= ParseVersion(version)) {
            return true;
        }
        entries.erase(entries.to_iterator(found));
    }
    entries.push_back({sku, boost::property_tree::ptree(version)});
    if (const auto failure = WriteJsonRecord(*file, entries)) {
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
