// The real updater with every log channel on, fetching through a link that carries a password
// and a signed query, from a server that sets a cookie: none of them reaches the log.
#include "tests/app/UpdaterEndToEnd.h"

namespace {

using namespace UpdaterEndToEnd;

TEST_F(UpdaterEndToEndTest, NoLogLineOrFileNameHoldsThePasswordTheQueryOrTheCookie) {
    Behaviour locked;
    locked.user = "vendor";
    locked.password = "pass-secret";
    locked.headers["Set-Cookie"] = "session=cookie-secret";
    Publish(0, locked);
    const std::string installer = ReadFile(folder / "setup.sh");
    const std::string link =
        "http://vendor:pass-secret@127.0.0.1:" + std::to_string(server.port()) +
        "/files/setup.sh?token=query-secret&sig=sig-secret";
    ServeRelease(link, installer);
    const std::filesystem::path logFile = folder / "updater.log";
    TestSupport::SavedVariable savedLevels("UPDATER_LOG");
    TestSupport::SavedVariable savedLogFile("UPDATER_LOG_FILE");
    setenv("UPDATER_LOG", "all=debug", 1);
    setenv("UPDATER_LOG_FILE", logFile.c_str(), 1);

    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "installed"));
    // Waited for, so that the product's own file is not written while the folder is removed.
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
    const std::string log = ReadFile(logFile);
    // The download's own lines are there, with the secrets masked.
    EXPECT_NE(log.find("HttpDownload Start http://vendor:***@127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("setup.sh?token=***&sig=***"), std::string::npos);
    EXPECT_NE(log.find("Set-Cookie: ***"), std::string::npos);
    EXPECT_NE(log.find("URL:            http://vendor:***@127.0.0.1:"), std::string::npos)
        << "the product dump";
    EXPECT_NE(log.find("Installer File: \"" + (folder / "Downloads" / "setup.sh").string() + "\""),
              std::string::npos);
    for (const char* secret : {"pass-secret", "query-secret", "sig-secret", "cookie-secret"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
