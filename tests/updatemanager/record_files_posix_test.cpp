// Confirm files and partial-download records with a link or a FIFO at their names: nothing is
// read through a link or waited on, and the log says why the record was not used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "TestFiles.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/download/FileChecks.h"
#include "updatemanager/src/download/PartialDownload.h"
#include "updatemanager/src/install/ConfirmFile.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

TEST(RecordFilesPosixTest, AConfirmFileIsNotReadThroughALink) {
    CapturedLog log("update_manager=debug");
    TempFolder folder;
    const std::filesystem::path file = folder / "setup.exe";
    const std::filesystem::path confirm = ConfirmPathOf(file);
    const std::filesystem::path elsewhere = folder / "elsewhere";
    const std::string valid = R"({"size": "3", "extension": ".zip"})";
    WriteFile(file, "abc");
    WriteFile(elsewhere, valid);
    std::filesystem::create_symlink(elsewhere, confirm);

    EXPECT_EQ(GetInstallerExtension(file), ".exe");
    EXPECT_FALSE(CheckConfirmFile(file.string(), confirm.string()));
    EXPECT_TRUE(
        log.HasLineWith("Error reading confirm file " + confirm.string() + "(not a regular file)"));
    EXPECT_FALSE(std::filesystem::is_symlink(confirm)) << "the link stays";
    EXPECT_EQ(ReadFile(elsewhere), valid);
}

TEST(RecordFilesPosixTest, APartialRecordIsNotReadThroughALinkNorWaitedOnAsAFifo) {
    CapturedLog log("download=debug");
    TempFolder folder;
    const std::filesystem::path download = folder / "setup.exe";
    const std::filesystem::path record = PartialRecordPathOf(download);
    ASSERT_TRUE(WritePartialRecord(folder / "elsewhere",
                                   {"https://example.invalid/a", 10, "s", "m", "\"v\""}));
    std::filesystem::create_symlink(PartialRecordPathOf(folder / "elsewhere"), record);
    EXPECT_FALSE(ReadPartialRecord(download));

    std::filesystem::remove(record);
    ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
    std::future<bool> read =
        std::async(std::launch::async, [&] { return ReadPartialRecord(download).has_value(); });
    // A hang guard, not a time limit under test: a reader still waiting then lets go once a
    // writer comes and goes, and the case fails.
    const bool returned = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!returned) close(open(record.c_str(), O_WRONLY));
    EXPECT_TRUE(returned) << "waited for a writer";
    EXPECT_FALSE(read.get());

    const std::string said =
        QuotedPath(record) + " is not a regular file: the partial download is not resumed";
    std::size_t times = 0;
    for (const std::string& line : log.Lines()) times += line.find(said) != std::string::npos;
    EXPECT_EQ(times, 2u) << "once for the link, once for the FIFO";
}

}  // namespace
}  // namespace Velmora::UpdateManager
