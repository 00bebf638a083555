#include "updatemanager/src/download/PartialDownload.h"

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "foundation/CLog.h"
#include "platform/files/durable_file.h"
#include "platform/files/file_read.h"
#include "platform/files/file_rename.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {

namespace pt = boost::property_tree;

namespace {

// A URL, a size, two digests and a validator; anything larger is not ours.
constexpr std::size_t maxRecordSize = 64 * 1024;
constexpr std::size_t maxValidatorSize = 1024;

}  // namespace

bool PartialDownloadRecord::Describes(const DownloadItem& item) const {
    return !validator.empty() && url == item.url && expectedSize == item.expectedSize &&
           sha256 == item.sha256 && md5 == item.checksum;
}

std::filesystem::path PartialRecordPathOf(const std::filesystem::path& download) {
    std::filesystem::path record = download;
    return record += ".partial";
}

bool WritePartialRecord(const std::filesystem::path& download,
                        const PartialDownloadRecord& record) {
    pt::ptree tree;
    tree.put("url", record.url);
    tree.put("size", std::to_string(record.expectedSize));
    tree.put("sha256", record.sha256);
    tree.put("checksum", record.md5);
    tree.put("validator", record.validator);
    std::ostringstream out;
    pt::write_json(out, tree);
    const std::filesystem::path path = PartialRecordPathOf(download);
    if (const auto failure = Platform::WriteFileDurably(path, out.str())) {
        CLog::Instance()->Log(
            3, "Cannot write " + QuotedPath(path) + ": " + Platform::ErrorText(*failure),
            "download");
        return false;
    }
    return true;
}

std::optional<PartialDownloadRecord> ReadPartialRecord(const std::filesystem::path& download) {
    std::string text;
    const auto unreadable =
        Platform::ReadFileUpTo(PartialRecordPathOf(download), maxRecordSize, text);
    if (unreadable || text.size() > maxRecordSize) return std::nullopt;
    try {
        std::istringstream in(text);
        pt::ptree tree;
        pt::read_json(in, tree);
        PartialDownloadRecord record;
        record.url = tree.get<std::string>("url");
        record.expectedSize = tree.get<std::int64_t>("size");
        record.sha256 = tree.get<std::string>("sha256");
        record.md5 = tree.get<std::string>("checksum");
        record.validator = tree.get<std::string>("validator");
        // It goes back into a request header: printable text of a header's size only.
        const bool printable = std::all_of(record.validator.begin(), record.validator.end(),
                                           [](char c) { return c >= 0x20 && c < 0x7f; });
        if (!printable || record.validator.size() > maxValidatorSize) return std::nullopt;
        return record;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

void RemovePartialRecord(const std::filesystem::path& download) {
    Platform::RemoveFile(PartialRecordPathOf(download));
}

}  // namespace Velmora::UpdateManager
