/*
 * Checks the confirm file, a small JSON file beside a download that records its size, digests and
 * extension, and how an Installer derives its status from it. WriteConfirmFile produces the file,
 * RefreshStatus compares it with the download on disk, and GetInstallerExtension takes the
 * extension from it. RefreshStatus looks at the versions first, and the files count only when an
 * update is pending. The tests put files into a temporary folder, call one of these functions and
 * compare the status, the texts and what remains on disk.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

class ConfirmFileTest : public testing::Test {
protected:
    // Only the path is set: no file exists until a test writes one.
    void SetUp() override { installer.installerPath = folder / "setup.exe"; }

    // A refresh with an update pending, so the files on disk decide.
    void Refresh() { installer.RefreshStatus("1.0", "2.0"); }

    TempFolder folder;
    Installer installer;
};

// Has the 64 hex digits of a SHA-256 but is not computed from any content, since WriteConfirmFile
// only has to copy it.
const std::string sha256Digest(64, 'e');

TEST_F(ConfirmFileTest, WrittenInThePrettyJsonLayout) {
    const std::string body(1000, 'x');
    struct Case {
        const char* name;
        std::string checksum;
        std::string sha256;
        std::string members;  // between the size and the extension
    };
    // An MD5 is computed only when neither digest is given; otherwise exactly the given ones are
    // written, the checksum before the SHA-256.
    const Case cases[] = {
        {"MD5 computed", "", "", "    \"checksum\": \"" + Md5(body) + "\",\n"},
        {"MD5 given", "given", "", "    \"checksum\": \"given\",\n"},
        // The file is not read again for an MD5 nobody asked for.
        {"SHA-256 alone", "", sha256Digest, "    \"sha256\": \"" + sha256Digest + "\",\n"},
        {"both", "given", sha256Digest,
         "    \"checksum\": \"given\",\n    \"sha256\": \"" + sha256Digest + "\",\n"},
    };
    WriteFile(installer.installerPath, body);
    for (const Case& c : cases) {
        // The empty extension and path are filled in from installerPath, hence ".exe" and
        // setup.exe.confirm. Each round overwrites the file of the one before, and as "given" is
        // shorter than a computed MD5, leftover bytes would show.
        WriteConfirmFile(installer, c.checksum, c.sha256, "", "");
        EXPECT_EQ(ReadTextFile(folder / "setup.exe.confirm"),
                  "{\n    \"size\": \"1000\",\n" + c.members + "    \"extension\": \".exe\"\n}\n")
            << c.name;
    }

    WriteFile(folder / "setup", "abc");
    // A path passed in takes the place of installerPath: the size 3 is that of "abc", and the
    // extension has to be given because the name has none.
    WriteConfirmFile(installer, "given", "", ".zip", (folder / "setup").string());
    EXPECT_EQ(ReadTextFile(folder / "setup.confirm"),
              "{\n    \"size\": \"3\",\n    \"checksum\": \"given\",\n    \"extension\": "
              "\".zip\"\n}\n");
}

TEST_F(ConfirmFileTest, UnwritableConfirmFileThrows) {
    // The folder is never created, so nothing can be written there, and the failure has to reach
    // the caller as an exception.
    installer.installerPath = folder / "missing" / "setup.exe";
    EXPECT_ANY_THROW(WriteConfirmFile(installer, "x", "", ".exe", ""));
}

struct RefreshCase {
    const char* name;
    std::size_t fileSize;  // npos: no file
    const char* confirm;   // nullptr: no confirm file
    ProductStatus before;
    ProductStatus after;
    std::int64_t downloadedSize;
    bool confirmKept;
};

// Kept apart from 0, which stands for a file that exists but is empty.
constexpr std::size_t noFile = std::string::npos;

// A complete confirm file as earlier versions wrote it, and one that records a SHA-256.
const char* const earlierVersionConfirm =
    "{\n    \"size\": \"1000\",\n    \"checksum\": \"00112233445566778899aabbccddeeff\",\n"
    "    \"extension\": \".zip\"\n}\n";
// The digest does not belong to the 1000 bytes of 'x' it is used with, yet the case expects
// InstallerAvailable: a refresh compares the size and does not verify the digest.
const char* const sha256Confirm =
    "{\n    \"size\": \"1000\",\n    \"sha256\": "
    "\"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\",\n"
    "    \"extension\": \".zip\"\n}\n";
// Right but for its length: no confirm file of this program is that long.
const std::string oversizedConfirm =
    R"({"size": "1000", "padding": ")" + std::string(64 * 1024, 'p') + R"("})";

TEST_F(ConfirmFileTest, RefreshReadsTheFilesOnDisk) {
    // The download counts as complete only if it is not empty and its size equals the recorded
    // one, given as text or as a number. Otherwise the file on disk is a partial download: its
    // size goes into downloadedSize, the confirm file is removed and the status becomes
    // DownloadPaused, except that DownloadInterrupted stays. With 1000 bytes on disk and "999"
    // recorded, the result is DownloadPaused with 1000 bytes.
    const RefreshCase cases[] = {
        {"no file", noFile, nullptr, ProductStatus::Error, ProductStatus::UpdateNeeded, 0, false},
        {"complete", 1000, R"({"size": "1000"})", ProductStatus::Error,
         ProductStatus::InstallerAvailable, 0, true},
        {"size as number", 1000, R"({"size": 1000, "extension": ".exe"})", ProductStatus::Error,
         ProductStatus::InstallerAvailable, 0, true},
        {"written by an earlier version", 1000, earlierVersionConfirm, ProductStatus::Error,
         ProductStatus::InstallerAvailable, 0, true},
        {"with a SHA-256", 1000, sha256Confirm, ProductStatus::Error,
         ProductStatus::InstallerAvailable, 0, true},
        {"one byte short", 1000, R"({"size": "999"})", ProductStatus::Error,
         ProductStatus::DownloadPaused, 1000, false},
        {"empty file", 0, R"({"size": "0"})", ProductStatus::Error, ProductStatus::DownloadPaused,
         0, false},
        {"no confirm file", 700, nullptr, ProductStatus::Error, ProductStatus::DownloadPaused, 700,
         false},
        {"interrupted stays", 700, nullptr, ProductStatus::DownloadInterrupted,
         ProductStatus::DownloadInterrupted, 700, false},
        {"malformed confirm", 1000, "{\"size\": ", ProductStatus::Error,
         ProductStatus::DownloadPaused, 1000, false},
        {"size not a number", 1000, R"({"size": "many"})", ProductStatus::Error,
         ProductStatus::DownloadPaused, 1000, false},
        {"oversized confirm", 1000, oversizedConfirm.c_str(), ProductStatus::Error,
         ProductStatus::DownloadPaused, 1000, false},
    };
    for (const RefreshCase& c : cases) {
        // Files left by the previous case would decide this one, so both go first; removing a path
        // that does not exist is no error.
        std::filesystem::remove(installer.installerPath);
        std::filesystem::remove(installer.GetConfirmPath());
        if (c.fileSize != noFile) WriteFile(installer.installerPath, std::string(c.fileSize, 'x'));
        if (c.confirm != nullptr) WriteFile(installer.GetConfirmPath(), c.confirm);
        installer.status = c.before;
        Refresh();
        EXPECT_EQ(installer.status, c.after) << c.name;
        EXPECT_EQ(installer.downloadedSize, c.downloadedSize) << c.name;
        EXPECT_EQ(std::filesystem::exists(installer.GetConfirmPath()), c.confirmKept) << c.name;
    }
}

TEST_F(ConfirmFileTest, UnreadableConfirmFilesAreLogged) {
    CapturedLog log("update_manager=debug");
    WriteFile(installer.installerPath, "abc");
    WriteFile(installer.GetConfirmPath(), "not json");
    Refresh();
    const std::string confirm = installer.GetConfirmPath().string();
    ASSERT_FALSE(log.Lines().empty());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text. The reason after the parenthesis is left open.
    EXPECT_EQ(LineFields(log.Lines()[0])[4].rfind("Error reading confirm file " + confirm + "(", 0),
              0u);
}

TEST_F(ConfirmFileTest, VersionsDecideBeforeFiles) {
    WriteFile(installer.installerPath, "abc");
    const std::tuple<const char*, const char*, ProductStatus> cases[] = {
        {"1.0", "", ProductStatus::Unknown},
        {"1.0", "2.x", ProductStatus::Unknown},
        {"2.0", "2.0.0.0", ProductStatus::UpToDate},
        {"10.0", "9.9", ProductStatus::UpToDate},
        {"unknown", "1.0", ProductStatus::DownloadPaused},
    };
    for (const auto& [installed, latest, expected] : cases) {
        // Reset each time, so that a status left by the previous case cannot pass for the result.
        installer.status = ProductStatus::Error;
        installer.RefreshStatus(installed, latest);
        EXPECT_EQ(installer.status, expected) << installed << " / " << latest;
    }
    // A running download keeps its status even though the files alone would give DownloadPaused,
    // and downloadedSize becomes 0, not the 3 bytes on disk.
    installer.status = ProductStatus::DownloadInProgress;
    installer.downloadedSize = 5;
    installer.RefreshStatus("1.0", "2.0");
    EXPECT_EQ(installer.status, ProductStatus::DownloadInProgress);
    EXPECT_EQ(installer.downloadedSize, 0);
}

TEST_F(ConfirmFileTest, SizeAbove2GiBRoundTrips) {
    // 2147483653 is past the largest signed 32-bit value, 2147483647; cut to 32 bits it would turn
    // into -2147483643.
    const std::int64_t size = 2147483648LL + 5;
    WriteFile(installer.installerPath, "");
    std::filesystem::resize_file(installer.installerPath, static_cast<std::uintmax_t>(size));
    // With a checksum passed in, none has to be computed over more than 2 GiB.
    WriteConfirmFile(installer, Md5("not computed"), "", ".exe", "");
    EXPECT_NE(ReadFile(installer.GetConfirmPath()).find("\"size\": \"2147483653\""),
              std::string::npos);
    Refresh();
    EXPECT_EQ(installer.status, ProductStatus::InstallerAvailable);
}

TEST_F(ConfirmFileTest, ExtensionComesFromTheConfirmFile) {
    const std::filesystem::path bare = folder / "payload";
    WriteFile(bare, "x");
    EXPECT_EQ(GetInstallerExtension(bare), "");
    WriteFile(ConfirmPathOf(bare), R"({"extension": ".zip"})");
    EXPECT_EQ(GetInstallerExtension(bare), ".zip");
    WriteFile(ConfirmPathOf(bare), R"({"extension": ""})");
    // Neither setup.exe nor a confirm file for it exists at this point, so the extension comes
    // from the name alone.
    EXPECT_EQ(GetInstallerExtension(folder / "setup.exe"), ".exe");
    WriteFile(ConfirmPathOf(folder / "setup.exe"), "{broken");
    // A confirm file that cannot be parsed is passed over, and the name decides again.
    EXPECT_EQ(GetInstallerExtension(folder / "setup.exe"), ".exe");
    for (const char* confirm : {earlierVersionConfirm, sha256Confirm}) {
        WriteFile(ConfirmPathOf(bare), confirm);
        EXPECT_EQ(GetInstallerExtension(bare), ".zip") << confirm;
    }
    // Well-formed, but larger than a confirm file can be: not read to its end, so not taken.
    WriteFile(ConfirmPathOf(bare),
              R"({"extension": ".zip", "padding": ")" + std::string(1024 * 1024, 'x') + R"("})");
    // With the oversized file ignored, only the name "payload" is left, and it has no extension.
    EXPECT_EQ(GetInstallerExtension(bare), "");
}

}  // namespace
}  // namespace Velmora::UpdateManager
