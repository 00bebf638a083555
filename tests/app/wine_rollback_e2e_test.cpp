// The Windows program keeps the highest version it installed of each product, in the user's
// local application data: an older release offered afterwards is refused before its download.
#include "tests/app/WineEndToEnd.h"

namespace {

using namespace UpdaterWineEndToEnd;

TEST_F(UpdaterWineEndToEndTest, OlderReleaseOfferedAfterAnUpdateIsRefusedBeforeDownload) {
    Publish(SignedInstaller(0, "", "2.0.0"), {}, "setup-2.0.0.exe", "2.0.0");
    EXPECT_EQ(RunUpdater({"my arg"}), 0);
    EXPECT_TRUE(InstallerRan());
    EXPECT_NE(ReadFile(installedVersions).find("\"MYSKU\": \"2.0.0\""), std::string::npos);
    // The product starts on its own after the updater has ended: its record is awaited first.
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));

    std::filesystem::remove(runs);
    std::filesystem::remove(productRecord);
    Publish(SignedInstaller(0, "", "1.5.0"), {}, "setup-1.5.0.exe", "1.5.0");
    EXPECT_EQ(RunUpdater({"my arg"}), 1);
    EXPECT_FALSE(InstallerRan());
    for (const auto& request : server.Requests()) {
        EXPECT_NE(request.target, "/files/setup-1.5.0.exe");
    }
    EXPECT_TRUE(NothingStarted());
}

}  // namespace
