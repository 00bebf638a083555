// A confirm file that is a FIFO: nobody ever writes to it, so a reader that opened it as a file
// would wait for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "TestFiles.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/install/ConfirmFile.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

TEST(ConfirmFilePosixTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    CapturedLog log("update_manager=debug");
    TempFolder folder;
    const std::filesystem::path file = folder / "setup.exe";
    const std::filesystem::path confirm = ConfirmPathOf(file);
    WriteFile(file, std::string(1000, 'x'));
    const std::pair<const char*, std::function<bool()>> readers[] = {
        {"extension", [&] { return GetInstallerExtension(file) == ".exe"; }},
        {"check", [&] { return !CheckConfirmFile(file.string(), confirm.string()); }},
    };
    for (const auto& [name, refused] : readers) {
        SCOPED_TRACE(name);
        std::filesystem::remove(confirm);
        ASSERT_EQ(mkfifo(confirm.c_str(), 0600), 0);
        std::future<bool> read = std::async(std::launch::async, refused);
        // A hang guard, not a time limit under test: a reader still waiting by then lets go once
        // a writer comes and goes, and the test fails.
        const bool returned = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
        if (!returned) close(open(confirm.c_str(), O_WRONLY));
        EXPECT_TRUE(returned) << "waited for a writer";
        EXPECT_TRUE(read.get());
    }
    EXPECT_TRUE(
        log.HasLineWith("Error reading confirm file " + confirm.string() + "(not a regular file)"));
    EXPECT_FALSE(std::filesystem::exists(confirm));
}

}  // namespace
}  // namespace Velmora::UpdateManager
