// The real updater program with a ZIP installer: unpacked only when it carries a trusted signature.
#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <sstream>

#include "tests/app/UpdaterEndToEnd.h"

namespace {

using namespace UpdaterEndToEnd;

class SignedZipEndToEndTest : public UpdaterEndToEndTest {
protected:
    // Publishes version 2.0 as a ZIP archive holding one file, signed or not.
    void PublishZip(bool signedArchive) {
        const std::filesystem::path archive = folder / "product.zip";
        {
            std::ofstream out(archive, std::ios::binary);
            Poco::Zip::Compress compress(out, true);
            std::istringstream content("version 2.0\n");
            compress.addFile(content, Poco::DateTime(), Poco::Path("product-files/version.txt"));
            compress.close();
        }
        if (signedArchive) {
            Sign(archive, TestSupport::SignerKeyFile(), TestSupport::SignerCertificateFile(),
                 ProductRelease("2.0"));
        }
        const std::string bytes = ReadFile(archive);
        server.Serve("/files/product.zip", bytes);
        ServeRelease(server.Url("/files/product.zip"), bytes);
    }

    // The archive unpacks beside itself in the Downloads folder.
    std::filesystem::path Unpacked() const { return folder / "Downloads" / "product-files"; }
};

TEST_F(SignedZipEndToEndTest, SignedZipIsUnpackedAndTheProductRelaunched) {
    PublishZip(true);
    EXPECT_EQ(RunUpdater(CommandLine(server.Url(""))), 0);
    EXPECT_EQ(ReadFile(Unpacked() / "version.txt"), "version 2.0\n");
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{product.string(), "my arg"}));
}

// A failed install as any other: the window offers the installer again and "Quit" ends the
// program without starting the product.
TEST_F(SignedZipEndToEndTest, UnsignedZipIsNeverUnpacked) {
    PublishZip(false);
    int exitCode = -1;
    std::thread run([&] { exitCode = RunUpdater(CommandLine(server.Url(""))); });
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(InstallFailedButtonsShown(window, "unsigned-zip.png"));
    EXPECT_FALSE(std::filesystem::exists(Unpacked()));
    Click(window, 375, 46 + 80);  // "Quit"
    run.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(NothingStarted());
    EXPECT_FALSE(std::filesystem::exists(Unpacked()));
}

}  // namespace
