/*
 * The same test case passes through here twice: the first process starts a child limited to that
 * case, and the child, told apart by an environment variable, mounts the disk and runs the body.
 * The child's failures reach the first process only as a nonzero exit code.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "tests/support/Environment.h"
#include "tests/support/SmallDisk.h"

namespace TestSupport {

namespace {

// Set for the child: it runs in namespaces where it may mount.
const char inOwnNamespaces[] = "TEST_ON_SMALL_DISK";

}  // namespace

void OnSmallDisk(const std::filesystem::path& folder, const std::string& options,
                 const std::function<void()>& body) {
    if (EnvironmentVariableForTest(inOwnNamespaces)) {
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            FAIL() << "cannot mount a tmpfs on " << folder << ": " << std::strerror(errno);
        }
        body();
        // A lazy unmount detaches the folder at once, even while files on it are still open.
        umount2(folder.c_str(), MNT_DETACH);
        return;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Suite and name joined by a dot, so that the child runs this case alone.
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    const SavedEnvironmentVariable saved(inOwnNamespaces);
    // The child inherits this and so takes the branch above instead of starting another child.
    SetEnvironmentVariableForTest(inOwnNamespaces, "1");
    using Velmora::Platform::QuoteArgument;
    const std::string commandLine = "unshare --user --map-root-user --mount " +
                                    QuoteArgument(ThisProgramPath().string()) +
                                    " --gtest_filter=" + QuoteArgument(filter);
    EXPECT_EQ(Velmora::Platform::RunAndWait("/usr/bin/unshare", commandLine), 0)
        << "the case run again on a tmpfs mounted with " << options;
}

}  // namespace TestSupport
