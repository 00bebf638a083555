// Records on POSIX: FIFOs, devices and links at a record's name, and a writer's hold.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "RecordFileTestSupport.h"

namespace Velmora::Platform {
namespace {

namespace fs = std::filesystem;

TEST_F(RecordFileTest, NeitherAFifoNorADeviceIsWaitedOnOrRead) {
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& file : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(file.string());
        std::future<RecordRead> read =
            std::async(std::launch::async, [&] { return ReadRecordFile(file, 64); });
        // A hang guard, not a time limit under test: a reader still waiting then lets go once
        // a writer comes and goes, and the case fails.
        const bool returned = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
        if (!returned && file == fifo) close(open(fifo.c_str(), O_WRONLY));
        EXPECT_TRUE(returned) << "waited";
        EXPECT_EQ(read.get().outcome, RecordReadOutcome::notRegular);
    }
}

// A link at a record's name is neither read through nor written through.
TEST_F(RecordFileTest, ALinkIsNotFollowedButReplaced) {
    const fs::path target = folder / "elsewhere.json";
    const fs::path record = folder / "record.json";
    Write(target, "{\"kept\": \"1\"}");
    fs::create_symlink(target, record);
    EXPECT_EQ(ReadRecordFile(record, 1024).outcome, RecordReadOutcome::notRegular);
    ASSERT_FALSE(WriteRecordFile(record, "{}"));
    EXPECT_FALSE(fs::is_symlink(record));
    EXPECT_EQ(Read(record), "{}");
    EXPECT_EQ(Read(target), "{\"kept\": \"1\"}");
}

TEST_F(RecordFileTest, SweepLeavesATemporaryThatALiveWriterHolds) {
    const fs::path temporary = folder / TemporaryName("record.json");
    Write(temporary, "half");
    // What WriteRecordFile holds while it writes: an exclusive flock on the open file.
    const int writer = open(temporary.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    SweepKilledRecordWrites(folder, "record.json");
    EXPECT_TRUE(fs::exists(temporary));
    close(writer);
    SweepKilledRecordWrites(folder, "record.json");
    EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace Velmora::Platform
