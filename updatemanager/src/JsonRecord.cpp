#include "updatemanager/src/JsonRecord.h"

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "platform/files/record_file.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/scanner/JsonFile.h"

namespace Velmora::UpdateManager {

namespace {

JsonRecord Unread(JsonRecordState state, const Platform::SystemError& error, std::string reason) {
    JsonRecord record;
    record.state = state;
    record.error = error;
    record.reason = std::move(reason);
    return record;
}

}  // namespace

JsonRecord ReadJsonRecord(const std::filesystem::path& file, std::size_t limit) {
    using Platform::RecordReadOutcome;
    const Platform::RecordRead read = Platform::ReadRecordFile(file, limit);
    switch (read.outcome) {
        case RecordReadOutcome::missing:
            return Unread(JsonRecordState::missing, read.error, Platform::ErrorText(read.error));
        case RecordReadOutcome::notRegular:
            return Unread(JsonRecordState::notRegular, {}, "not a regular file");
        case RecordReadOutcome::tooLarge:
            return Unread(JsonRecordState::tooLarge, {},
                          "larger than " + std::to_string(limit) + " bytes");
        case RecordReadOutcome::failed:
            return Unread(JsonRecordState::unreadable, read.error, Platform::ErrorText(read.error));
        case RecordReadOutcome::read:
            break;
    }
    JsonRecord record;
    try {
        record.tree = ParseJsonText(read.text, "");
        record.state = JsonRecordState::read;
    } catch (const boost::property_tree::json_parser_error& error) {
        return Unread(JsonRecordState::damaged, {}, std::string("damaged: ") + error.what());
    }
    return record;
}

std::string RecordProblem(const std::filesystem::path& file, const JsonRecord& record) {
    switch (record.state) {
        case JsonRecordState::missing:
        case JsonRecordState::unreadable:
            return "Cannot read " + QuotedPath(file) + ": " + record.reason;
        case JsonRecordState::damaged:
            return QuotedPath(file) + " is damaged";
        case JsonRecordState::notRegular:
        case JsonRecordState::tooLarge:
            return QuotedPath(file) + " is " + record.reason;
        case JsonRecordState::read:
            break;
    }
    return "";
}

std::string JsonRecordText(const boost::property_tree::ptree& tree) {
    std::ostringstream text;
    boost::property_tree::write_json(text, tree);
    return text.str();
}

std::optional<Platform::SystemError> WriteJsonRecord(const std::filesystem::path& file,
                                                     const boost::property_tree::ptree& tree) {
    return Platform::WriteRecordFile(file, JsonRecordText(tree));
}

}  // namespace Velmora::UpdateManager
