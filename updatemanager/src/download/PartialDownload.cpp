/*
 * Keeps a small JSON record beside a partly downloaded file, telling which file and which version
 * on the server the bytes belong to. A later run reads it back and compares it with the wanted
 * item through Describes before its validator is of use. Any trouble in reading yields no record,
 * so a doubtful one never supports a resume.
 */
#include "updatemanager/src/download/PartialDownload.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>

#include "foundation/CLog.h"
#include "platform/files/file_rename.h"
#include "platform/files/record_file.h"
#include "updatemanager/src/JsonRecord.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace pt = boost::property_tree;

namespace {

// A URL, a size, two digests and a validator; anything larger is not ours.
constexpr std::size_t maxRecordSize = 64 * 1024;
// The limit on the whole record alone would let through a validator far too long for a request
// header.
constexpr std::size_t maxValidatorSize = 1024;

void Log(int level, const std::string& text) { CLog::Instance()->Log(level, text, "download"); }

}  // namespace

// Without a validator the server cannot be asked whether its file is still the same, so such a
// record matches nothing. Digests are compared as text: the same digest in other letter case does
// not match.
bool PartialDownloadRecord::Describes(const DownloadItem& item) const {
    return !validator.empty() && url == item.url && expectedSize == item.expectedSize &&
           sha256 == item.sha256 && md5 == item.checksum;
}

// The suffix is appended to the full name, so "setup.exe" gives "setup.exe.partial" and keeps its
// own extension.
std::filesystem::path PartialRecordPathOf(const std::filesystem::path& download) {
    std::filesystem::path record = download;
    return record += ".partial";
}

bool WritePartialRecord(const std::filesystem::path& download,
                        const PartialDownloadRecord& record) {
    // ReadPartialRecord looks up these same keys; a key renamed on one side only makes every
    // record unreadable.
    pt::ptree tree;
    tree.put("url", record.url);
    tree.put("size", std::to_string(record.expectedSize));
    tree.put("sha256", record.sha256);
    tree.put("checksum", record.md5);
    tree.put("validator", record.validator);
    const std::filesystem::path path = PartialRecordPathOf(download);
    if (const auto failure = WriteJsonRecord(path, tree)) {
        Log(3, "Cannot write " + QuotedPath(path) + ": " + Platform::ErrorText(*failure));
        return false;
    }
    return true;
}

std::optional<PartialDownloadRecord> ReadPartialRecord(const std::filesystem::path& download) {
    const std::filesystem::path path = PartialRecordPathOf(download);
    const JsonRecord read = ReadJsonRecord(path, maxRecordSize);
    // Having no record is the normal case and is not logged.
    if (read.state == JsonRecordState::missing) return std::nullopt;
    if (read.state != JsonRecordState::read) {
        Log(3, RecordProblem(path, read) + ": the partial download is not resumed");
        return std::nullopt;
    }
    // A missing key or a size that is no number throws ptree_error, which ends below as no record.
    try {
        const pt::ptree& tree = read.tree;
        PartialDownloadRecord record;
        record.url = tree.get<std::string>("url");
        record.expectedSize = tree.get<std::int64_t>("size");
        record.sha256 = tree.get<std::string>("sha256");
        record.md5 = tree.get<std::string>("checksum");
        record.validator = tree.get<std::string>("validator");
        // It goes back into a request header: printable text of a header's size only.
        const bool printable = std::all_of(record.validator.begin(), record.validator.end(),
                                           [](char c) { return c >= 0x20 && c < 0x7f; });
        // An empty validator passes this test; Describes turns it away.
        if (!printable || record.validator.size() > maxValidatorSize) return std::nullopt;
        return record;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

void RemovePartialRecord(const std::filesystem::path& download) {
    Platform::RemoveFile(PartialRecordPathOf(download));
}

// The suffix must stay the one PartialRecordPathOf appends.
void SweepKilledPartialRecordWrites(const std::filesystem::path& folder) {
    Platform::SweepKilledRecordWrites(folder, ".partial");
}

}  // namespace Velmora::UpdateManager
