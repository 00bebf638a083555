// Records of this program's own: what every system shares.
#include <cstdlib>

#include "RecordFileTestSupport.h"
#include "platform/processes/process.h"
#include "tests/support/Environment.h"
#include "tests/support/FolderLink.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;

// The limit in these cases is 16 bytes. A record of exactly 16 is read whole. One of 17 is refused
// with an empty text, not cut down to its first 16 bytes.
TEST_F(RecordFileTest, ReadTellsEveryKindOfUnusableRecordApart) {
    Write(folder / "record", "{}");
    Write(folder / "full", std::string(16, 'f'));
    Write(folder / "over", std::string(17, 'o'));
    fs::create_directory(folder / "folder");
    const TestSupport::FolderLink link(folder / "link", folder / "folder");
    struct Case {
        fs::path file;
        RecordReadOutcome outcome;
        std::string text;
    };
    const Case cases[] = {
        {folder / "record", RecordReadOutcome::read, "{}"},
        {folder / "full", RecordReadOutcome::read, std::string(16, 'f')},
        {folder / "over", RecordReadOutcome::tooLarge, ""},
        {folder / "missing", RecordReadOutcome::missing, ""},
        {folder / "folder", RecordReadOutcome::notRegular, ""},
        {folder / "link", RecordReadOutcome::notRegular, ""},
        // No system takes this name (too long; "?" on Windows): the system's refusal.
        {folder / (std::string(300, 'n') + "?"), RecordReadOutcome::failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.u8string());
        const RecordRead read = ReadRecordFile(c.file, 16);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.text, c.text);
        // A system error comes along just when the file is missing or the system refuses it. For a
        // record that is too large or not a regular file the outcome says everything and the code
        // stays 0.
        const bool withReason =
            c.outcome == RecordReadOutcome::failed || c.outcome == RecordReadOutcome::missing;
        EXPECT_EQ(read.error.code != 0, withReason) << read.error.text;
    }
}

TEST_F(RecordFileTest, WriteReplacesTheRecordWholeAndLeavesNothingBeside) {
    const fs::path record = folder / "record.json";
    // The result is an optional error, so an empty one, which counts as false, means success.
    ASSERT_FALSE(WriteRecordFile(record, "first"));
    ASSERT_FALSE(WriteRecordFile(record, "second"));
    EXPECT_EQ(Read(record), "second");
    // The set holds what is in the folder, so a temporary left behind would show up as a second
    // name.
    EXPECT_EQ(Names(), std::set<std::string>{"record.json"});

    // A folder at the record's name cannot be replaced: the system says why, the folder stays
    // as it was and the temporary goes.
    const fs::path taken = folder / "taken";
    fs::create_directory(taken);
    // The folder has something in it, so the check below can tell that its contents were left
    // alone and not just its name.
    Write(taken / "inside", "kept");
    const std::optional<SystemError> failure = WriteRecordFile(taken, "new");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->code, 0u) << failure->text;
    EXPECT_EQ(Read(taken / "inside"), "kept");
    EXPECT_EQ(Names(), (std::set<std::string>{"record.json", "taken"}));

    // The parent folder is not created for the record; writing there gives an error.
    EXPECT_TRUE(WriteRecordFile(folder / "missing" / "record.json", "x"));
}

TEST_F(RecordFileTest, SweepTakesOnlyTemporariesOfTheNamedRecords) {
    // A temporary's name is the record's name, then .new- and sixteen lowercase hex digits. The
    // names here differ from that in one respect each: 15 digits, 17 or none, capitals, another
    // record or another ending, or no ending at all.
    const std::set<std::string> kept = {
        "versions.json",
        "versions.json.new-0123456789abcde",   // a digit short
        "versions.json.new-0123456789ABCDEF",  // not as written
        "versions.json.new-0123456789abcdef0",
        "versions.json.new-",
        "notes.txt.new-0123456789abcdef",  // another record's
        "versions.json.tmp",
    };
    for (const std::string& name : kept) Write(folder / name, "x");
    Write(folder / TemporaryName("versions.json"), "x");
    // This one is expected to go too, although the sweep below names versions.json:
    // old-versions.json ends in that name.
    Write(folder / TemporaryName("old-versions.json"), "x");
    // A folder is left alone even if its name is exactly that of a temporary and its record is
    // swept.
    fs::create_directory(folder / TemporaryName("folder.json"));
    std::set<std::string> expected = kept;
    expected.insert(TemporaryName("folder.json"));

    SweepKilledRecordWrites(folder, "versions.json");
    SweepKilledRecordWrites(folder, "folder.json");
    EXPECT_EQ(Names(), expected);
}

// The child of the case below: takes the lock and ends without letting go.
constexpr char lockHolderVariable[] = "RECORD_TEST_LOCK_HOLDER";

TEST_F(RecordFileTest, AKilledLockHolderDoesNotStopTheNext) {
    // Parent and child run this same test. The variable picks the child's part and holds the path
    // of the record to lock.
    if (const auto record = TestSupport::EnvironmentVariableForTest(lockHolderVariable)) {
        // Giving up ownership keeps the lock object's destructor from running. With the immediate
        // exit after it, the lock ends only because the process does.
        const LockFile* held = LockRecord(fs::u8path(*record)).release();
        std::_Exit(held != nullptr ? 0 : 1);
    }
    const fs::path record = folder / "versions.json";
    const TestSupport::SavedEnvironmentVariable saved(lockHolderVariable);
    TestSupport::SetEnvironmentVariableForTest(lockHolderVariable, record.u8string());
    // The filter names the running test, so the child runs this one alone and gets to the branch
    // above.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = TestSupport::ThisProgramPath().u8string();
    EXPECT_EQ(RunAndWait(self, "\"" + self + "\" --gtest_filter=" + test->test_suite_name() + "." +
                                   test->name()),
              0)
        << "the child did not take the lock";
    TestSupport::UnsetEnvironmentVariableForTest(lockHolderVariable);
    // The child has ended by now, as its exit code was returned. A lock that outlived its holder
    // would make this fail.
    EXPECT_TRUE(LockRecord(record));
}

}  // namespace
}  // namespace Velmora::Platform
