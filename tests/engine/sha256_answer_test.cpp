/*
 * Runs the engine against the test server to follow one digest from the answer into the product's
 * description, the download queue and the confirm files on disk. Each test puts the files and the
 * answer on the server first, then starts the engine and adds the product at 1.0, because the
 * description is already expected when the adding returns. Expected values are computed from the
 * bodies served, so both sides of a comparison depend on the same bytes.
 */
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>

#include "EngineTestSupport.h"

// An answer that offers a SHA-256 beside the MD5: the digest reaches the downloads, lower-cased,
// and the confirm files record it; a damaged one keeps the product from being described.
namespace EngineTests {
namespace {

const ProductKey synth{"synth", "soft"};

std::string UpperCase(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

boost::property_tree::ptree ReadJson(const std::filesystem::path& path) {
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(path.string(), tree);
    return tree;
}

class Sha256AnswerTest : public EngineTest {
protected:
    // Serves the file and an answer that offers it with the given "sha256" text.
    void PublishWithSha256(const std::string& body, const std::string& sha256) {
        server.Serve("/files/synth.bin", body);
        // Size and MD5 come from the body itself, so the digest text is the one part of the answer
        // a test can put at odds with the file.
        server.Serve(ApiPath("soft", "synth"),
                     R"({"resources": [{"product_sku": "synth", "version": "2.0", "permalink": ")" +
                         server.Url("/files/synth.bin") +
                         R"(", "resources_site_link": "http://example.invalid/", "size": )" +
                         std::to_string(body.size()) + R"(, "checksum": ")" + Md5(body) +
                         R"(", "sha256": ")" + sha256 + R"("}]})");
    }
};

TEST_F(Sha256AnswerTest, SingleFileDownloadIsAskedForTheLowerCaseDigest) {
    const std::string body = RandomBody(70000);
    for (const std::string& offered : {Sha256(body), UpperCase(Sha256(body))}) {
        PublishWithSha256(body, offered);
        StartEngine();
        AddProduct(synth, "1.0");
        EXPECT_EQ(engine->GetProduct(synth).description.downloadSha256, Sha256(body)) << offered;

        ASSERT_TRUE(engine->LaunchDownload(synth, UpdateManager::ForceDownload)) << offered;
        ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress)) << offered;
        ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable) << offered;
        const auto confirm = ReadJson(downloads / "synth.bin.confirm");
        // With a default of "" a missing digest fails this comparison, while the size, read
        // without a default, would throw.
        EXPECT_EQ(confirm.get<std::string>("sha256", ""), Sha256(body)) << offered;
        EXPECT_EQ(confirm.get<std::string>("size"), std::to_string(body.size())) << offered;
        // A fresh engine for each round reads the answer anew instead of keeping the description
        // of the round before.
        engine.reset();
    }
}

TEST_F(Sha256AnswerTest, ComponentDownloadsAreAskedForTheLowerCaseDigest) {
    // The lengths 3000 and 2000 stand again as sizes in the answer below and have to change with
    // it.
    const std::string effects = RandomBody(3000, 1);
    const std::string presets = RandomBody(2000, 2);
    server.Serve("/components/effects.bin", effects);
    server.Serve("/components/presets.bin", presets);
    server.Serve("/files/synth.bin", "full");
    const std::string components =
        R"([{"permalink": ")" + server.Url("/components/effects.bin") + R"(", "checksum": ")" +
        Md5(effects) + R"(", "hash": "effects-2", "kind": "Effects", "size": 3000, "sha256": ")" +
        UpperCase(Sha256(effects)) + R"("}, {"permalink": ")" +
        server.Url("/components/presets.bin") + R"(", "checksum": ")" + Md5(presets) +
        R"(", "hash": "presets-2", "kind": "Presets", "size": 2000},)" +
        // Current already, so the update goes component by component.
        R"( {"permalink": "http://example.invalid/samples.bin", "checksum": "c",
             "hash": "samples-1", "kind": "Samples", "size": 10}])";
    server.Serve(
        ApiPath("soft", "synth"),
        Answer({{"synth", "2.0", server.Url("/files/synth.bin"), 4, Md5("full"), "", components}}));
    StartEngine();
    ScannedProduct product(synth, "Synth", "1.0", "");
    const std::filesystem::path prefs = home / "Prefs" / "Synth";
    std::filesystem::create_directories(prefs / "Install");
    // The second line holds the installed hash: samples-1 equals the offered one, so Samples is
    // left out, while Effects and Presets have no such file here and are queued.
    WriteFile(prefs / "Install" / "Samples.info", "Synth component\r\nsamples-1\r\n");
    product.prefsPath = (prefs / "prefs.json").string();
    engine->AddProduct(product);
    engine->GetProduct(synth).installer.silent = true;

    ASSERT_TRUE(engine->LaunchDownload(synth, 0));
    ASSERT_TRUE(TickUntilStatusIsNot(synth, ProductStatus::DownloadInProgress));
    ASSERT_EQ(Status(synth), ProductStatus::InstallerAvailable);

    const std::vector<DownloadItem>& queue = engine->GetProduct(synth).downloader->GetQueue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].sha256, Sha256(effects));
    EXPECT_EQ(queue[0].checksum, Md5(effects));
    EXPECT_EQ(queue[1].sha256, "");
    EXPECT_EQ(queue[1].checksum, Md5(presets));
    EXPECT_EQ(ReadJson(downloads / "effects.bin.confirm").get<std::string>("sha256", ""),
              Sha256(effects));
    const auto presetsConfirm = ReadJson(downloads / "presets.bin.confirm");
    EXPECT_EQ(presetsConfirm.get<std::string>("checksum", ""), Md5(presets));
    // No digest offered means no key at all in the confirm file, not a key with empty text.
    EXPECT_EQ(presetsConfirm.count("sha256"), 0u);
}

TEST_F(Sha256AnswerTest, DamagedDigestLeavesTheProductUndescribed) {
    const std::string body = RandomBody(1000);
    // Dropping the first of the 64 hex digits leaves 63, too short for a SHA-256.
    PublishWithSha256(body, Sha256(body).substr(1));
    StartEngine();
    AddProduct(synth, "1.0");

    // The answer offers 2.0 with a good size and MD5, yet none of it is taken over: the version
    // stays empty and a download is refused.
    EXPECT_EQ(engine->GetProduct(synth).description.latestVersion, "");
    EXPECT_EQ(Status(synth), ProductStatus::Unknown);
    EXPECT_FALSE(engine->LaunchDownload(synth, 0));
    EXPECT_EQ(LogLinesWith("invalid description data"),
              std::vector<std::string>{"warning update_manager:  Could not get product "
                                       "information for synth: invalid description data"});
}

}  // namespace
}  // namespace EngineTests
