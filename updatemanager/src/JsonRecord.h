#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/system_error.h"

namespace Velmora::UpdateManager {

// A small JSON record of this program's own on disk (a confirm file, a partial-download record,
// the installed versions), read and written through the platform's record files: regular files
// only, never through a link, bounded, replaced whole.

enum class JsonRecordState {
    read,        // `tree` holds it
    missing,     // there is none
    notRegular,  // something else stands at its name (a link, a FIFO, a device, a folder)
    tooLarge,    // longer than a record of its kind can be
    unreadable,  // the system could not open or read it; `error` says why
    damaged,     // read whole, but not JSON
};

struct JsonRecord {
    JsonRecordState state = JsonRecordState::unreadable;
    boost::property_tree::ptree tree;
    // The system's reason when missing or unreadable.
    Platform::SystemError error;
    // Why it is not read, for a log line: the system's error, "not a regular file", "larger
    // than N bytes" or "damaged: " and the parser's words. Empty when read.
    std::string reason;
};

// Reads the record at `file`, up to `limit` bytes, and parses it, nested no deeper than the
// JSON read anywhere else (maxJsonNesting). Any thread; blocks.
JsonRecord ReadJsonRecord(const std::filesystem::path& file, std::size_t limit);

// What went wrong with a record that is there but not read, as a log line names it:
// "Cannot read "FILE": REASON", ""FILE" is not a regular file", ""FILE" is larger than N bytes"
// or ""FILE" is damaged".
std::string RecordProblem(const std::filesystem::path& file, const JsonRecord& record);

// `tree` in the pretty JSON layout that records are written in.
std::string JsonRecordText(const boost::property_tree::ptree& tree);

// Replaces the record at `file` with JsonRecordText(tree) (Platform::WriteRecordFile). Nothing
// when done; otherwise the system's reason, the old record untouched. Any thread; blocks.
std::optional<Platform::SystemError> WriteJsonRecord(const std::filesystem::path& file,
                                                     const boost::property_tree::ptree& tree);

}  // namespace Velmora::UpdateManager
