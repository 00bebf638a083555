// A partial file that something else took the place of between runs: a link is never written
// through (its target stays as it was, and nothing is created where a dangling one points), and a
// FIFO neither hangs the download nor takes its bytes. The download fails and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/download/FileChecks.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
namespace fs = std::filesystem;

// What takes the part's place; `outside` lies outside the folder the download goes to.
using Replacement = void (*)(const fs::path& partial, const fs::path& outside);

void LinkToOutside(const fs::path& partial, const fs::path& outside) {
    fs::remove(partial);
    fs::create_symlink(outside, partial);
}

void Fifo(const fs::path& partial, const fs::path&) {
    fs::remove(partial);
    ASSERT_EQ(mkfifo(partial.c_str(), 0600), 0);
}

TEST(PartialFileKindsTest, WhatTookThePartialFilesPlaceIsNeverWrittenThrough) {
    const std::string body = RandomBody(300000);
    struct Case {
        const char* name;
        Replacement replace;
        // The outside file holds a copy of the part, which would be resumed through the link.
        bool outsideHoldsThePart;
        const char* logged;
    };
    const char linkRefused[] =
        "cannot open the file for writing: a symbolic link, which is not "
        "followed";
    const Case cases[] = {
        {"link to a copy of the part", LinkToOutside, true, linkRefused},
        {"link to nothing", LinkToOutside, false, linkRefused},
        {"FIFO", Fifo, false, "cannot open the file for writing: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log{"download=debug"};
        TempFolder folder;
        TestSupport::LocalServer server;
        TestSupport::Behaviour tagged;
        tagged.headers = {{"ETag", "\"v1\""}};
        TestSupport::Behaviour cutOff = tagged;
        cutOff.closeAfterBytes = 100000;
        server.Serve("/setup.exe", body, cutOff);
        const fs::path partial = folder / "setup.exe";
        DownloadItem item = ItemFor(server.Url("/setup.exe"), partial, body);
        {
            BackgroundDownloader firstRun;
            ASSERT_EQ(DownloadAndWait(firstRun, item), Interrupted);
        }
        const std::string kept = ReadFile(partial);
        ASSERT_GT(kept.size(), 32768u);
        const fs::path outside =
            folder.path.parent_path() / (folder.path.filename().string() + ".outside");
        if (c.outsideHoldsThePart) WriteFile(outside, kept);
        c.replace(partial, outside);

        server.Serve("/setup.exe", body, tagged);
        item.downloadedSize = static_cast<std::int64_t>(kept.size());
        BackgroundDownloader nextRun;
        EXPECT_EQ(DownloadAndWait(nextRun, item), Failed);
        EXPECT_TRUE(log.HasLineWith(c.logged));
        if (c.outsideHoldsThePart) {
            EXPECT_EQ(ReadFile(outside), kept);
        } else {
            EXPECT_FALSE(fs::exists(outside));
        }
        fs::remove(outside);
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
