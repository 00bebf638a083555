// HTTPS under Wine as users meet it: the resources server's certificate comes from a CA that an
// administrator put into the machine's trusted root store, and no SSL_CERT_FILE names it.
#include "tests/app/WineEndToEnd.h"
#include "tests/support/SavedVariable.h"

namespace {

using namespace UpdaterWineEndToEnd;

class UpdaterWineTlsTest : public UpdaterWineEndToEndTest {
protected:
    UpdaterWineTlsTest() : UpdaterWineEndToEndTest(TestSupport::Scheme::Https) {}
    void SetUp() override {
        UpdaterWineEndToEndTest::SetUp();
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        setenv("UPDATER_LOG_FILE", WindowsPath(logFile).c_str(), 1);
    }
    void TearDown() override {
        RootStore("remove");
        UpdaterWineEndToEndTest::TearDown();
    }
    void RootStore(const std::string& action) {
        ASSERT_EQ(Quietly("'" + std::string(SOURCE_DIR) + "/scripts/wine-root-store' " + action +
                          " '" + TestSupport::CaCertificateFile().string() + "'"),
                  0);
    }

    const std::filesystem::path logFile = folder / "updater.log";
    TestSupport::SavedVariable savedCertificateFile{"SSL_CERT_FILE"};
    TestSupport::SavedVariable savedCertificateFolder{"SSL_CERT_DIR"};
    TestSupport::SavedVariable savedLogFile{"UPDATER_LOG_FILE"};
};

TEST_F(UpdaterWineTlsTest, ServerFromACaInTheRootStoreIsTrusted) {
    RootStore("add");
    Publish(SignedInstaller(0));
    EXPECT_EQ(RunUpdater({"my arg"}), 0) << ReadFile(logFile);
    EXPECT_TRUE(InstallerRan());
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{WindowsPath(product), "my arg"}));
}

// The same CA, taken out of the store again: the query is refused, so there is nothing to update.
TEST_F(UpdaterWineTlsTest, ServerFromACaOutsideTheRootStoreIsRefused) {
    RootStore("remove");
    Publish(SignedInstaller(0));
    EXPECT_EQ(RunUpdater({"my arg"}), 1);
    EXPECT_FALSE(InstallerRan());
    const std::string log = ReadFile(logFile);
    const std::size_t rejected = log.find("| ssl             | error  |  Certificate rejected: ");
    ASSERT_NE(rejected, std::string::npos) << log;
    EXPECT_NE(log.find("CN=Test CA", rejected), std::string::npos) << log;
}

}  // namespace
