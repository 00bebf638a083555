// Records on Windows: pipes and devices at a record's name, and a writer's hold.
#include "RecordFileTestSupport.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;

TEST_F(RecordFileTest, NeitherAPipeNorADeviceIsRead) {
    // The process id in the name keeps two runs at the same time from meeting on one pipe.
    const std::wstring pipeName =
        L"\\\\.\\pipe\\record_file_test_" + std::to_wstring(GetCurrentProcessId());
    // The pipe is outbound, so a client could open it for reading. Nothing is ever written to it,
    // and a reader that did not look at the file's kind first would find no data to read.
    const HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    for (const fs::path& file : {fs::path(pipeName), fs::path(L"\\\\.\\NUL")}) {
        SCOPED_TRACE(file.u8string());
        EXPECT_EQ(ReadRecordFile(file, 64).outcome, RecordReadOutcome::notRegular);
    }
    CloseHandle(pipe);
}

TEST_F(RecordFileTest, SweepLeavesATemporaryThatALiveWriterHolds) {
    const fs::path temporary = folder / TemporaryName("record.json");
    Write(temporary, "half");
    // What WriteRecordFile holds while it writes: a handle that shares nothing.
    const HANDLE writer = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The sweep must get past the refusal without removing the file.
    SweepKilledRecordWrites(folder, "record.json");
    EXPECT_TRUE(fs::exists(temporary));
    // Closing the handle is all that changes between the two sweeps, so it was the hold alone that
    // kept the file, not its name or contents.
    CloseHandle(writer);
    SweepKilledRecordWrites(folder, "record.json");
    EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace Velmora::Platform
