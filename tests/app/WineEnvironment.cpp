// Wine for every test of the Windows program's end-to-end suite, set up once per run.
#include "tests/app/WineEndToEnd.h"

namespace UpdaterWineEndToEnd {
namespace {

// Wine for every test of this program: the prefix of the Windows build, its server and services
// started here with their output going nowhere (they outlive the Wine process that starts them
// and would hold on to CTest's pipe), and its windows left to themselves. Xvfb has no window
// manager, and Wine would wait seconds for one each time it hides a managed window.
class WineEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(updaterProgram) &&
                    std::filesystem::exists(installerProgram))
            << "build the Windows program first: scripts/build-windows updater test_installer";
        TestSupport::SetEnvironmentVariableForTest("WINEPREFIX", winePrefix.string());
        TestSupport::SetEnvironmentVariableForTest("WINEDEBUG", "-all");
        TestSupport::SetEnvironmentVariableForTest("WINEDLLOVERRIDES", "mscoree,mshtml=");
        // A server left from a run without this display would show no window here.
        Quietly("wineserver -k && wineserver -w");
        ASSERT_EQ(Quietly("wine wineboot"), 0);
        ASSERT_EQ(Quietly("wine reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f"), 0);
    }
    void TearDown() override { Quietly("wineserver -k"); }
};

[[maybe_unused]] const testing::Environment* const wine =
    testing::AddGlobalTestEnvironment(new WineEnvironment);

}  // namespace
}  // namespace UpdaterWineEndToEnd
