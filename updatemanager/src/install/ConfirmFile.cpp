#include "updatemanager/src/install/ConfirmFile.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <optional>

#include "foundation/CLog.h"
#include "platform/files/durable_file.h"
#include "platform/files/file_rename.h"
#include "platform/files/record_file.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/JsonRecord.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/install/HeldFileRetry.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {

namespace {

const std::string channel = "update_manager";

// What this program writes is a few lines; anything longer is not its confirm file.
constexpr std::size_t maxConfirmFileSize = 64 * 1024;

void LogError(const std::string& text) { CLog::Instance()->Log(4, text, channel); }

}  // namespace

std::filesystem::path ConfirmPathOf(const std::filesystem::path& file) {
    std::filesystem::path confirm = file;
    return confirm += ".confirm";
}

void WriteConfirmFile(const Installer& installer, const std::string& checksum,
                      const std::string& sha256, const std::string& extension,
                      const std::string& filePath) {
    const std::filesystem::path path =
        filePath.empty() ? installer.installerPath : Platform::PathFromUtf8(filePath);
    boost::property_tree::ptree confirm;
    confirm.put("size", std::to_string(GetFileSizeOrZero(path)));
    if (!checksum.empty()) {
        confirm.put("checksum", checksum);
    } else if (sha256.empty()) {
        confirm.put("checksum", ComputeFileMd5(path));
    }
    if (!sha256.empty()) confirm.put("sha256", sha256);
    confirm.put("extension",
                extension.empty() ? Platform::PathToUtf8(path.extension()) : extension);
    // A scanner may still look at the new download; it is waited for as at the install.
    const std::optional<Platform::SystemError> failure =
        HeldFileRetry().Retry(path, [&] { return Platform::FlushFile(path); });
    const std::filesystem::path confirmPath = ConfirmPathOf(path);
    if (failure) {
        throw boost::property_tree::json_parser_error(
            "cannot flush the downloaded file: " + Platform::ErrorText(*failure),
            Platform::PathToUtf8(confirmPath), 0);
    }
    if (const auto unwritten = WriteJsonRecord(confirmPath, confirm)) {
        throw boost::property_tree::json_parser_error(
            "cannot write file: " + Platform::ErrorText(*unwritten),
            Platform::PathToUtf8(confirmPath), 0);
    }
}

bool CheckConfirmFile(const std::string& filePath, const std::string& confirmPath) {
    const std::filesystem::path confirm = Platform::PathFromUtf8(confirmPath);
    const std::int64_t actual = GetFileSizeOrZero(Platform::PathFromUtf8(filePath));
    std::int64_t recorded = 0;
    const JsonRecord record = ReadJsonRecord(confirm, maxConfirmFileSize);
    if (record.state != JsonRecordState::read) {
        LogError("Error reading confirm file " + confirmPath + "(" + record.reason + ")");
        // Another program looking at it says nothing about the file it confirms: it stays for
        // the next check.
        if (Platform::IsHeldByAnotherProgram(record.error)) return false;
    } else {
        try {
            recorded = record.tree.get<std::int64_t>("size", 0);
        } catch (const boost::property_tree::ptree_error& error) {
            LogError("Error reading confirm file " + confirmPath + "(" + error.what() + ")");
        }
    }
    if (actual != 0 && actual == recorded) return true;

    if (const auto failure = Platform::RemoveFile(confirm)) {
        LogError("Failed to remove " + confirmPath + "(" + Platform::ErrorText(*failure) + ")");
    }
    return false;
}

bool ConfirmCheckMemo::Same(const Stamp& a, const Stamp& b) {
    return a.fileSize == b.fileSize && a.fileTime == b.fileTime && a.confirmSize == b.confirmSize &&
           a.confirmTime == b.confirmTime;
}

bool ConfirmCheckMemo::Check(const std::filesystem::path& file,
                             const std::filesystem::path& confirm) {
    std::error_code error;
    Stamp now;
    now.fileSize = std::filesystem::file_size(file, error);
    if (!error) now.fileTime = std::filesystem::last_write_time(file, error);
    if (!error) now.confirmSize = std::filesystem::file_size(confirm, error);
    if (!error) now.confirmTime = std::filesystem::last_write_time(confirm, error);
    const auto earlier = passed.find(file);
    if (!error && earlier != passed.end() && Same(earlier->second, now)) return true;

    passed.erase(file);
    const bool complete =
        CheckConfirmFile(Platform::PathToUtf8(file), Platform::PathToUtf8(confirm));
    if (complete && !error) passed[file] = now;
    return complete;
}

std::string GetInstallerExtension(const std::filesystem::path& path) {
    const std::string fallback = Platform::PathToUtf8(path.extension());
    const JsonRecord confirm = ReadJsonRecord(ConfirmPathOf(path), maxConfirmFileSize);
    if (confirm.state != JsonRecordState::read) return fallback;
    const std::string recorded = confirm.tree.get<std::string>("extension", "");
    return recorded.empty() ? fallback : recorded;
}

void SweepKilledConfirmWrites(const std::filesystem::path& folder) {
    Platform::SweepKilledRecordWrites(folder, ".confirm");
}

}  // namespace Velmora::UpdateManager
