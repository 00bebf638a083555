/*
 * Runs Installer against real files in a temporary folder and checks which downloads it starts or
 * unpacks, with which arguments, and how the outcome shows in its status and log. A typical test
 * builds an installer script or a ZIP archive, signs or spoils it, points the fixture's Installer
 * at it and calls a run method. StartedWith() then tells whether the script ran at all, which
 * separates a refused file from one that ran and failed. The status is put to InstallInProgress
 * before each InstallSingle() or InstallComponents() call, so that an earlier result cannot pass
 * for the new one.
 */
#include "updatemanager/src/install/Installer.h"

#include <gtest/gtest.h>

#include "InstallerTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "updatemanager/src/install/ConfirmFile.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;

// By default the archive is bound to kTestRelease, the release SetUp() gives the installer.
// Signing has to come last, since the signature covers the bytes as they stand.
void WriteSignedZip(const std::filesystem::path& archive, const std::string& name,
                    const std::string& content,
                    const Trust::ReleaseBinding& release = kTestRelease) {
    WriteZip(archive, name, content);
    Sign(archive, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(), release);
}

class InstallerTest : public testing::Test {
protected:
    // Without the trusted publisher no signature made by these tests would count. The product and
    // version set here are what InstallSingle() expects a file to be bound to.
    void SetUp() override {
        TrustTestPublisher();
        installer.productId = kTestRelease.product;
        installer.offeredVersion = kTestRelease.version;
    }

    CapturedLog log{"install=debug"};
    TempFolder folder;
    Installer installer;
};

struct CommandLineCase {
    const char* name;
    bool silent;
    bool quotedPath;
    const char* extra;
    std::vector<std::string> afterProgram;
};

TEST_F(InstallerTest, CommandLineCarriesSwitchesThenExtraArguments) {
    // The space in the name matters: even unquoted, the path must reach the system as one program
    // and not break after "my".
    const std::filesystem::path setup = SignedInstaller(folder / InstallerName("my setup"), 0);
    const CommandLineCase cases[] = {
        {"silent", true, false, "", {"/VERYSILENT", "/NORESTART"}},
        {"silent with extra",
         true,
         false,
         "/LANG=de \"/DIR=C:\\My App\"",
         {"/VERYSILENT", "/NORESTART", "/LANG=de", "/DIR=C:\\My App"}},
        {"interactive", false, false, "/LOG", {"/LOG"}},
        {"path already quoted", true, true, "", {"/VERYSILENT", "/NORESTART"}},
    };
    for (const CommandLineCase& c : cases) {
        // The same installer runs in each case, so the .args file of the run before has to go, or
        // a failed start could pass on old arguments.
        std::filesystem::remove(setup.string() + ".args");
        // Set anew in each round because RunInstaller() uses the extra arguments up: they are
        // empty once it returns.
        installer.extraArguments = c.extra;
        const std::string path = c.quotedPath ? "\"" + setup.string() + "\"" : setup.string();
        EXPECT_TRUE(installer.RunInstaller(path, c.silent, kTestRelease)) << c.name;
        EXPECT_EQ(ArgumentsOfCopyRun(setup), c.afterProgram) << c.name;
        EXPECT_EQ(installer.extraArguments, "") << c.name;
    }
    EXPECT_NE(LineFields(log.Lines()[0])[4].find("Open silent installer " + setup.string()),
              std::string::npos);
}

TEST_F(InstallerTest, OnlyExitCodeZeroSucceeds) {
    // Where only the low eight bits of an exit code survive, 3010 arrives as 194 (3010 - 11 *
    // 256), still not zero, so the expectation holds there too.
    for (const int code : {0, 1, 3010}) {
        const std::filesystem::path setup =
            SignedInstaller(folder / InstallerName("exit" + std::to_string(code)), code);
        EXPECT_EQ(installer.RunInstaller(setup.string(), true, kTestRelease), code == 0) << code;
        // The program did start with each code, so a false result above comes from the exit code
        // and not from a refused signature.
        EXPECT_FALSE(StartedWith(setup).empty());
    }
}

// Ways a downloaded installer can fail its signature check; none of them may start.
TEST_F(InstallerTest, InstallersWithoutAValidSignatureAreNeverStarted) {
    // Each entry leaves a file that is wrong in one way. The scripts exit with 0, so a file
    // started by mistake would end as InstallComplete and not as Error.
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
        damages = {
            {"unsigned", [](const std::filesystem::path& p) { WriteInstallerScript(p, 0); }},
            {"tampered",
             [](const std::filesystem::path& p) {
                 SignedInstaller(p, 0);
                 std::string bytes = ReadFile(p);
                 // Picks a letter other than the one in place, so the byte changes whatever the
                 // script holds there, and the length stays the same.
                 bytes[12] = bytes[12] == 'x' ? 'y' : 'x';
                 WriteFile(p, bytes);
             }},
            {"signature cut short",
             [](const std::filesystem::path& p) {
                 // The size before signing marks the end of the script. With 100 bytes before and
                 // 1100 after, 100 + 1000 / 2 = 600 bytes stay: the script and half of what
                 // signing added.
                 const std::size_t end = ReadFile(WriteInstallerScript(p, 0)).size();
                 SignAsPublisher(p);
                 const std::string bytes = ReadFile(p);
                 WriteFile(p, bytes.substr(0, end + (bytes.size() - end) / 2));
             }},
            {"foreign signer",
             [](const std::filesystem::path& p) {
                 WriteInstallerScript(p, 0);
                 Sign(p, TestSupport::UntrustedSignerKeyFile(),
                      TestSupport::UntrustedSignerCertificateFile());
             }},
        };
    for (const auto& [name, damage] : damages) {
        installer.installerPath = folder / InstallerName(name);
        damage(installer.installerPath);
        installer.status = ProductStatus::InstallInProgress;
        installer.InstallSingle();
        EXPECT_EQ(installer.status, ProductStatus::Error) << name;
        EXPECT_TRUE(StartedWith(installer.installerPath).empty()) << name << " was started";
    }
}

TEST_F(InstallerTest, InstallSingleRunsOrUnpacksByTheRecordedExtension) {
    installer.installerPath = SignedInstaller(folder / InstallerName("setup"), 0);
    installer.silent = true;
    installer.status = ProductStatus::InstallInProgress;
    installer.InstallSingle();
    EXPECT_EQ(installer.status, ProductStatus::InstallComplete);
    EXPECT_EQ(installer.installProgress, -1.0);
    EXPECT_EQ(StartedWith(installer.installerPath).size(), 3u);

    // Saved without extension, recorded as a ZIP archive: unpacked, never started.
    installer.installerPath = folder / "payload";
    WriteSignedZip(installer.installerPath, "app/readme.txt", "hello");
    // The name "payload" says nothing about the type, so the extension recorded here is what makes
    // InstallSingle() unpack the file.
    WriteConfirmFile(installer, "", "", ".zip", "");
    installer.extractFolder = (folder / "unpacked").string();
    installer.status = ProductStatus::InstallInProgress;
    installer.InstallSingle();
    EXPECT_EQ(installer.status, ProductStatus::InstallComplete);
    EXPECT_EQ(ReadFile(folder / "unpacked" / "app" / "readme.txt"), "hello");

    WriteFile(installer.installerPath, "not a zip archive");
    Sign(installer.installerPath, TestSupport::SignerKeyFile(),
         TestSupport::SignerCertificateFile());
    installer.status = ProductStatus::InstallInProgress;
    installer.InstallSingle();
    EXPECT_EQ(installer.status, ProductStatus::Error);

    // A missing file does not count as an Error: the status falls back to UpdateNeeded, and the
    // last log line names the path.
    installer.installerPath = folder / "gone.exe";
    installer.status = ProductStatus::InstallInProgress;
    installer.InstallSingle();
    EXPECT_EQ(installer.status, ProductStatus::UpdateNeeded);
    EXPECT_NE(
        log.Lines().back().find("\"" + installer.installerPath.string() + "\" does not exist"),
        std::string::npos);
}

// An archive is unpacked only with a trusted signature over exactly its bytes; otherwise nothing
// of it reaches the extract folder and the installation fails.
TEST_F(InstallerTest, ZipArchivesAreUnpackedOnlyWithATrustedSignature) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
        archives = {
            {"signed", [](const std::filesystem::path& p) { WriteSignedZip(p, "app.txt", "new"); }},
            {"unsigned", [](const std::filesystem::path& p) { WriteZip(p, "app.txt", "new"); }},
            {"tampered",
             [](const std::filesystem::path& p) {
                 WriteSignedZip(p, "app.txt", "new");
                 std::string bytes = ReadFile(p);
                 // The fixed part of a local header is 30 bytes long, so this is the name's first
                 // letter: 'a' (0x61) becomes '`' (0x60). The entry's CRC covers its data alone
                 // and does not give the change away.
                 bytes[30] ^= 1;  // the entry's name in its local header
                 WriteFile(p, bytes);
             }},
            {"foreign signer",
             [](const std::filesystem::path& p) {
                 WriteZip(p, "app.txt", "new");
                 Sign(p, TestSupport::UntrustedSignerKeyFile(),
                      TestSupport::UntrustedSignerCertificateFile());
             }},
        };
    for (const auto& [name, write] : archives) {
        // Each archive gets its own folder with an old app.txt in it, which makes both outcomes
        // visible: replaced by the signed archive, left as it was by a refused one.
        const std::filesystem::path unpacked = folder / (name + "-unpacked");
        std::filesystem::create_directories(unpacked);
        WriteFile(unpacked / "app.txt", "old");
        installer.installerPath = folder / (name + ".zip");
        write(installer.installerPath);
        installer.extractFolder = unpacked.string();
        installer.status = ProductStatus::InstallInProgress;
        installer.InstallSingle();
        const bool trusted = name == "signed";
        EXPECT_EQ(installer.status, trusted ? ProductStatus::InstallComplete : ProductStatus::Error)
            << name;
        EXPECT_EQ(ReadFile(unpacked / "app.txt"), trusted ? "new" : "old") << name;
    }
}

// The signature must bind the file to the product and to the version offered; anything else is
// neither started nor unpacked, and the log names both releases.
TEST_F(InstallerTest, OnlyFilesBoundToTheOfferedReleaseRunOrUnpack) {
    // A signedFor without a value stands for a signature that names no release. The installer and
    // the archive of a case are both signed for it and must share one outcome.
    struct Case {
        const char* name;
        std::optional<Trust::ReleaseBinding> signedFor;
        bool runs;
        const char* logged;
    };
    // Versions are compared by value, so 1.0.0 counts as the offered 1.0. Products are compared
    // with their case, so testsku is not TESTSKU.
    const Case cases[] = {
        {"bound", kTestRelease, true, ""},
        {"same version written longer", Trust::ReleaseBinding{"TESTSKU", "1.0.0"}, true, ""},
        {"unbound", std::nullopt, false,
         "is signed for no particular release, not for TESTSKU 1.0"},
        {"another product", Trust::ReleaseBinding{"OTHERSKU", "1.0"}, false,
         "is signed for OTHERSKU 1.0, not for TESTSKU 1.0"},
        {"another version", Trust::ReleaseBinding{"TESTSKU", "0.9"}, false,
         "is signed for TESTSKU 0.9, not for TESTSKU 1.0"},
        {"product differing in case", Trust::ReleaseBinding{"testsku", "1.0"}, false,
         "is signed for testsku 1.0"},
    };
    installer.silent = true;
    for (const Case& c : cases) {
        const std::string stem = std::string(c.name) + " ";
        installer.installerPath = folder / InstallerName(stem + "setup");
        WriteInstallerScript(installer.installerPath, 0);
        SignAsPublisher(installer.installerPath, c.signedFor);
        installer.status = ProductStatus::InstallInProgress;
        installer.InstallSingle();
        EXPECT_EQ(installer.status, c.runs ? ProductStatus::InstallComplete : ProductStatus::Error)
            << c.name;
        EXPECT_EQ(StartedWith(installer.installerPath).empty(), !c.runs) << c.name;
        // Has to be checked before the archive run below, which can add lines of its own and so
        // move back() on.
        EXPECT_NE(log.Lines().back().find(c.logged), std::string::npos) << c.name;

        // The folder is not created beforehand, so app.txt can exist only if the archive was
        // unpacked.
        const std::filesystem::path unpacked = folder / (stem + "unpacked");
        installer.installerPath = folder / (stem + "archive.zip");
        WriteZip(installer.installerPath, "app.txt", "new");
        Sign(installer.installerPath, TestSupport::SignerKeyFile(),
             TestSupport::SignerCertificateFile(), c.signedFor);
        installer.extractFolder = unpacked.string();
        installer.status = ProductStatus::InstallInProgress;
        installer.InstallSingle();
        EXPECT_EQ(installer.status, c.runs ? ProductStatus::InstallComplete : ProductStatus::Error)
            << c.name;
        EXPECT_EQ(std::filesystem::exists(unpacked / "app.txt"), c.runs) << c.name;
    }
}

// A component named after its file.
InstallerComponent Component(const std::filesystem::path& file, const std::string& installedHash,
                             const std::string& hash) {
    // Filled by position. The URL must not be empty, or IsComponentUpdate() would refuse, and the
    // state stays Unknown until RefreshStatus() or the test itself sets it.
    return {"http://127.0.0.1/" + file.filename().string(),
            file.filename().string(),
            file,
            ProductStatus::Unknown,
            installedHash,
            hash};
}

// A signed component installer at `file`, bound to its own name and `hash`.
std::filesystem::path SignedComponent(const std::filesystem::path& file, int exitCode,
                                      const std::string& hash) {
    // For a component, the binding carries the file name in place of the product and the hash in
    // place of the version.
    return SignedInstaller(file, exitCode, {}, {file.filename().string(), hash});
}

TEST_F(InstallerTest, AComponentMustBeBoundToItsOwnNameAndHash) {
    struct Case {
        const char* name;
        Trust::ReleaseBinding signedFor;
        bool runs;
    };
    // Each refused case misses by one half: "older" has the right name with another hash, "other"
    // the right hash with another name.
    const Case cases[] = {
        {"own", {InstallerName("part"), "h1"}, true},
        {"older", {InstallerName("part"), "h0"}, false},
        {"other", {InstallerName("other"), "h1"}, false},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(folder / c.name);
        // The file name is the same in each case, so only the binding differs. Separate folders
        // keep one case's start from being taken for another's.
        const std::filesystem::path file =
            SignedInstaller(folder / c.name / InstallerName("part"), 0, {}, c.signedFor);
        installer.components = {Component(file, "", "h1")};
        installer.components.back().state = ProductStatus::InstallerAvailable;
        installer.status = ProductStatus::InstallInProgress;
        installer.InstallComponents();
        EXPECT_EQ(installer.status, c.runs ? ProductStatus::InstallComplete : ProductStatus::Error)
            << c.name;
        EXPECT_EQ(StartedWith(file).empty(), !c.runs) << c.name;
    }
}

TEST_F(InstallerTest, ComponentsInstallInOrderAndAFailureStopsTheRun) {
    const std::filesystem::path first = SignedComponent(folder / InstallerName("first"), 0, "h1");
    const std::filesystem::path archive = folder / "data.zip";
    WriteSignedZip(archive, "data.txt", "payload", {"data.zip", "h2"});
    // Signed and bound as it should be, but exits with 1. The installer after it would succeed, so
    // only the stop can keep it from running.
    const std::filesystem::path failing =
        SignedComponent(folder / InstallerName("failing"), 1, "h3");
    const std::filesystem::path last = SignedComponent(folder / InstallerName("last"), 0, "h4");
    installer.silent = true;
    // Equal hashes mean there is nothing to install, so "current" with h0 twice becomes UpToDate.
    // The other four differ and are due in list order.
    installer.components = {Component(folder / InstallerName("current"), "h0", "h0"),
                            Component(first, "", "h1"), Component(archive, "old", "h2"),
                            Component(failing, "", "h3"), Component(last, "", "h4")};
    // A download without a confirm file counts as unfinished. "current" has no file on disk and is
    // left out.
    for (const auto& component : installer.components) {
        if (std::filesystem::exists(component.filePath)) {
            WriteConfirmFile(installer, "", "", "", component.filePath.string());
        }
    }
    ASSERT_TRUE(installer.IsComponentUpdate());
    installer.RefreshStatus("1.0", "2.0");
    ASSERT_EQ(installer.status, ProductStatus::InstallerAvailable);
    EXPECT_EQ(installer.components[0].state, ProductStatus::UpToDate);

    installer.status = ProductStatus::InstallInProgress;
    installer.InstallComponents();
    EXPECT_EQ(installer.status, ProductStatus::Error);
    // What was installed before the failure keeps InstallComplete, although the run as a whole
    // ends in Error.
    EXPECT_EQ(installer.components[1].state, ProductStatus::InstallComplete);
    EXPECT_EQ(installer.components[2].state, ProductStatus::InstallComplete);
    // No extractFolder is set in this test, and the archive's content lands beside the archive.
    EXPECT_EQ(ReadFile(folder / "data.txt"), "payload");
    EXPECT_FALSE(StartedWith(failing).empty());
    EXPECT_TRUE(StartedWith(last).empty());
    EXPECT_NE(log.Lines().back().find("Error during install of \"" + failing.string() + "\""),
              std::string::npos);
}

TEST_F(InstallerTest, ComponentModeNeedsSilenceACurrentComponentAndEveryUrl) {
    installer.components = {Component(folder / "a", "x", "x"), Component(folder / "b", "", "y")};
    installer.components[0].state = ProductStatus::UpToDate;
    installer.components[1].state = ProductStatus::UpdateNeeded;
    EXPECT_FALSE(installer.IsComponentUpdate()) << "not silent";
    installer.silent = true;
    EXPECT_TRUE(installer.IsComponentUpdate());
    // No component is UpToDate now, and component mode is off although the first one's hashes are
    // still equal: the state decides.
    installer.components[0].state = ProductStatus::InstallerAvailable;
    EXPECT_FALSE(installer.IsComponentUpdate()) << "every component needs updating";
    // Undoes the change above first, so that the empty URL is the one reason left for the refusal.
    installer.components[0].state = ProductStatus::UpToDate;
    installer.components[1].url.clear();
    EXPECT_FALSE(installer.IsComponentUpdate());
    EXPECT_NE(log.Lines().back().find("Some of the components have empty download URL"),
              std::string::npos);
}

TEST_F(InstallerTest, PartialComponentDownloadsAddUp) {
    installer.silent = true;
    installer.components = {Component(folder / "a.bin", "x", "x"),
                            Component(folder / "b.bin", "", "y"),
                            Component(folder / "c.bin", "", "z")};
    // b.bin is complete, as its confirm file says, while c.bin is a part without one; a.bin is
    // current and has no file. The sum is 120 + 30 = 150, and the one unfinished part makes the
    // status DownloadPaused.
    WriteFile(folder / "b.bin", std::string(120, 'b'));
    WriteConfirmFile(installer, "", "", "", (folder / "b.bin").string());
    WriteFile(folder / "c.bin", std::string(30, 'c'));
    installer.RefreshStatus("1.0", "2.0");
    EXPECT_EQ(installer.status, ProductStatus::DownloadPaused);
    EXPECT_EQ(installer.downloadedSize, 150);
}

TEST_F(InstallerTest, UninstallerRunsUnsignedAndReportsItsExitCode) {
    for (const int code : {0, 1}) {
        const std::filesystem::path uninstaller =
            WriteInstallerScript(folder / InstallerName("uninstall" + std::to_string(code)), code);
        // The unsigned script is started from its own path, so it needs the right to execute;
        // `add` keeps its other permissions.
        std::filesystem::permissions(uninstaller, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        EXPECT_EQ(RunUninstaller(uninstaller.string(), true), code == 0);
        EXPECT_EQ(StartedWith(uninstaller),
                  (std::vector<std::string>{uninstaller.string(), "/VERYSILENT", "/NORESTART"}));
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
