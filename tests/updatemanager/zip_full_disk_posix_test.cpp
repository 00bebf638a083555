// Entries that the disk cannot take: the log names the system's reason, not only the entry.
#include <signal.h>
#include <sys/resource.h>

#include "ZipExtractionTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/SmallDisk.h"

namespace Velmora::UpdateManager::ZipTests {
namespace {

std::vector<StoredEntry> Entries(int count, std::size_t size) {
    std::vector<StoredEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({"file" + std::to_string(i), std::string(size, 'd')});
    }
    return entries;
}

// The free space is checked before unpacking, so a disk short of room for bytes cannot be shown
// here; one short of files can: a tmpfs with room for a dozen.
TEST_F(ZipExtractionTest, ADiskOutOfFilesIsNamedAsTheReason) {
    TestSupport::OnSmallDisk(root, "nr_inodes=12", [&] {
        fs::create_directory(destination);
        CapturedLog log{"install=debug"};
        EXPECT_FALSE(Extract(StoredZip(Entries(20, 10))));
        EXPECT_TRUE(log.HasLineWith("cannot be created: error 28 (No space left on device)"));
    });
}

// Writing, as the system refuses it: a file may grow no further than the process's limit.
TEST_F(ZipExtractionTest, AWriteTheSystemRefusesIsNamedAsTheReason) {
    const std::string archiveBytes = StoredZip(Entries(1, 200000));
    CapturedLog log{"install=debug"};
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Past the limit a write fails with EFBIG instead of the signal ending the program.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 100000;
    WriteFile(archive(), archiveBytes);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::ifstream stream(archive(), std::ios::binary);
    const bool unpacked = ExtractZip(stream, destination);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(unpacked);
    EXPECT_TRUE(log.HasLineWith("cannot be written: error 27 (File too large)"));
}

}  // namespace
}  // namespace Velmora::UpdateManager::ZipTests
