// Confirm files and partial-download records as records: what the log says of one that is there
// but cannot be used tells a damaged record from one the system would not read.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/PartialDownload.h"
#include "updatemanager/src/install/ConfirmFile.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

TEST(RecordFilesTest, ADamagedConfirmFileIsNotMistakenForAnUnreadableOne) {
    CapturedLog log("update_manager=debug");
    TempFolder folder;
    const std::filesystem::path file = folder / "setup.exe";
    WriteFile(file, "abc");
    const std::filesystem::path damaged = ConfirmPathOf(file);
    WriteFile(damaged, "{\"size\": ");
    // No system takes this name (too long; "?" on Windows).
    const std::filesystem::path unreadable = folder / (std::string(300, 'n') + "?");
    EXPECT_FALSE(CheckConfirmFile(file.u8string(), damaged.u8string()));
    EXPECT_FALSE(CheckConfirmFile(file.u8string(), unreadable.u8string()));
    EXPECT_TRUE(log.HasLineWith("Error reading confirm file " + damaged.u8string() + "(damaged: "));
    EXPECT_TRUE(log.HasLineWith("Error reading confirm file " + unreadable.u8string() + "(error "));
}

TEST(RecordFilesTest, APartialRecordThatCannotBeUsedIsSaidSo) {
    CapturedLog log("download=debug");
    TempFolder folder;
    const std::filesystem::path download = folder / "setup.exe";
    EXPECT_FALSE(ReadPartialRecord(download));
    EXPECT_TRUE(log.Lines().empty()) << "nothing to say of a record that is not there";

    WriteFile(PartialRecordPathOf(download), "{\"url\": ");
    EXPECT_FALSE(ReadPartialRecord(download));
    EXPECT_TRUE(log.HasLineWith(QuotedPath(PartialRecordPathOf(download)) +
                                " is damaged: the partial download is not resumed"));

    const PartialDownloadRecord record{"https://example.invalid/setup.exe", 10, "s", "m", "\"v\""};
    ASSERT_TRUE(WritePartialRecord(download, record));
    const std::optional<PartialDownloadRecord> read = ReadPartialRecord(download);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->url, record.url);
    EXPECT_EQ(read->validator, record.validator);
}

// Killed writes of confirm files and partial records leave temporaries in the download folder;
// nothing else there is theirs.
TEST(RecordFilesTest, SweepsTakeOnlyTheirOwnTemporaries) {
    TempFolder folder;
    const std::string digits = ".new-0123456789abcdef";
    for (const std::string name : {"setup.exe.confirm", "setup.exe.partial", "notes.txt"}) {
        WriteFile(folder / (name + digits), "x");
    }
    SweepKilledConfirmWrites(folder.path);
    SweepKilledPartialRecordWrites(folder.path);
    EXPECT_FALSE(std::filesystem::exists(folder / ("setup.exe.confirm" + digits)));
    EXPECT_FALSE(std::filesystem::exists(folder / ("setup.exe.partial" + digits)));
    EXPECT_TRUE(std::filesystem::exists(folder / ("notes.txt" + digits)));
}

}  // namespace
}  // namespace Velmora::UpdateManager
