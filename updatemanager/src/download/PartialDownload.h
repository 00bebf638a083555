#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "updatemanager/src/download/DownloadItem.h"

namespace Velmora::UpdateManager {

// What a partial download is a part of, kept beside it as the file's name + ".partial", so that a
// later run (after a kill, a closed window or a reboot) resumes it only when it still is a part
// of the same file: the same URL, expected size and digests, and the same version of it on the
// server (its ETag, or else its Last-Modified date, sent back as If-Range).
struct PartialDownloadRecord {
    std::string url;
    std::int64_t expectedSize = 0;
    std::string sha256;
    std::string md5;
    std::string validator;

    // Whether the record describes the file that `item` asks for.
    bool Describes(const DownloadItem& item) const;
};

std::filesystem::path PartialRecordPathOf(const std::filesystem::path& download);

// Written as a record file (WriteJsonRecord): through a temporary name, flushed, never through a
// link; false, logged, when it could not be. Any thread.
bool WritePartialRecord(const std::filesystem::path& download, const PartialDownloadRecord& record);

// Nothing when there is none, or it cannot be read or is not one of ours; one that is there but
// cannot be read (not a regular file, too large, damaged, refused by the system) is logged so.
// Any thread.
std::optional<PartialDownloadRecord> ReadPartialRecord(const std::filesystem::path& download);

void RemovePartialRecord(const std::filesystem::path& download);

// Removes from `folder` what writes of partial-download records killed on the way left there.
void SweepKilledPartialRecordWrites(const std::filesystem::path& folder);

}  // namespace Velmora::UpdateManager
