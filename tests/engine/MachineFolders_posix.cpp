#include <gtest/gtest.h>

#include "MachineFolders.h"
#include "platform/processes/command_line.h"
#include "platform/processes/process.h"
#include "tests/support/Environment.h"

namespace EngineTests {

namespace {

// Set for the child: its /var/lib is the test's folder.
const char inOwnNamespaces[] = "ENGINE_TEST_OWN_MACHINE_DATA";

}  // namespace

void WithMachineDataFolder(const std::filesystem::path& folder, const std::function<void()>& body) {
    using Velmora::Platform::QuoteArgument;
    if (TestSupport::EnvironmentVariableForTest(inOwnNamespaces)) {
        body();
        return;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    std::filesystem::create_directories(folder);
    const TestSupport::SavedEnvironmentVariable saved(inOwnNamespaces);
    TestSupport::SetEnvironmentVariableForTest(inOwnNamespaces, "1");
    // The user namespace lets an ordinary user mount there; the mount is seen by the child alone.
    const std::string commandLine = "unshare --user --map-root-user --mount sh -c " +
                                    QuoteArgument("mount --bind \"$0\" /var/lib && exec \"$@\"") +
                                    " " + QuoteArgument(folder.string()) + " " +
                                    QuoteArgument(TestSupport::ThisProgramPath().string()) +
                                    " --gtest_filter=" + filter;
    EXPECT_EQ(Velmora::Platform::RunAndWait("/usr/bin/unshare", commandLine), 0)
        << "the case run again with " << folder << " on /var/lib";
}

}  // namespace EngineTests
