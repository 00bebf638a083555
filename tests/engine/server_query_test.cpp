/*
 * Exercises the engine's product query against an HTTP server inside the test process:
 * ProcessProductInfo groups the scanned products by type, sends one request per group and stores
 * each release it accepts in the product's description. A test first tells the server what to
 * answer, then creates the engine, runs the query and compares the requests received, the log and
 * the stored versions. The log and the request list grow throughout a test, so later checks count
 * on top of what earlier queries left. The deadline case drives HttpDownload directly, without an
 * engine.
 */
#include <Poco/URI.h>

#include "EngineTestSupport.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace EngineTests {
namespace {

using Texts = std::vector<std::string>;

// With getResources false the product is handed to the engine but its id stays out of the request,
// which lets a test check that an answer does not reach a product nobody asked about.
ScannedProduct Product(const std::string& id, const std::string& type, bool getResources = true) {
    ScannedProduct product({id, type}, id, "1.0", "");
    product.getResources = getResources;
    return product;
}

// The product id stays empty, so an element built from this can match by its sku alone unless the
// test fills in productId.
Release Offer(const std::string& sku, const std::string& version) {
    return {sku, version, "http://127.0.0.1:1/files/" + sku + ".bin", 10, "", "", ""};
}

class ServerQueryTest : public EngineTest {
protected:
    // Decoding makes the targets comparable with ApiPath, but an escaped ";" then looks like a
    // joining one. A test about escaping has to compare request.target itself.
    Texts DecodedTargets() const {
        Texts targets;
        for (const auto& request : server.Requests()) {
            std::string decoded;
            Poco::URI::decode(request.target, decoded);
            targets.push_back(decoded);
        }
        return targets;
    }

    // Gives an empty string as long as no release has been accepted for the product, which is how
    // the tests recognise a refused or unmatched element.
    std::string LatestVersion(const std::string& id, const std::string& type) {
        return engine->GetProduct({id, type}).description.latestVersion;
    }
};

TEST_F(ServerQueryTest, OneRequestPerTypeInByteOrderOfTheTypesWithTheOwnersHeaders) {
    server.Serve(ApiPath("firmware", "X3"), Answer({Offer("X3", "1.1")}));
    server.Serve(ApiPath("soft", "X1;X2"), Answer({Offer("X1", "2.0"), Offer("X2", "3.0")}));
    StartEngine();
    // Has to be set before the query, since the requests go out within ProcessProductInfo.
    engine->requestHeaders["X-Release-Track"] = "beta";
    engine->ProcessProductInfo(
        {Product("X1", "soft"), Product("X2", "soft"), Product("X3", "firmware")});

    // The soft products were passed first, yet firmware is asked first because "f" sorts before
    // "s".
    EXPECT_EQ(DecodedTargets(), (Texts{ApiPath("firmware", "X3"), ApiPath("soft", "X1;X2")}));
    for (const auto& request : server.Requests()) {
        // The server records header names in lower case, and at() throws if the header is missing.
        EXPECT_EQ(request.headers.at("x-release-track"), "beta");
    }
    EXPECT_EQ(LatestVersion("X1", "soft"), "2.0");
    EXPECT_EQ(LatestVersion("X2", "soft"), "3.0");
    EXPECT_EQ(LatestVersion("X3", "firmware"), "1.1");
    // Configuring the installers is left to the callers.
    EXPECT_FALSE(engine->GetProduct({"X1", "soft"}).installer.configured);
}

TEST_F(ServerQueryTest, NoConnectionEndsTheWholeQuery) {
    std::uint16_t closedPort = 0;
    {
        // The server ends with this block, which leaves a port number that was just free to bind
        // and now has no listener.
        LocalServer gone;
        closedPort = gone.port();
    }
    engine = std::make_unique<UpdateManager>("", "127.0.0.1:" + std::to_string(closedPort));
    engine->ProcessProductInfo({Product("X1", "soft"), Product("X3", "firmware")});
    // Two types would mean two requests; a single logged URI shows that the firmware group's
    // failed connection kept the soft group from being tried.
    EXPECT_EQ(LogLinesWith("Request URI").size(), 1u);
    EXPECT_EQ(LogLinesWith("resources server"),
              Texts{"error update_manager:  Could not connect to resources server."});
}

// The firmware group fails in each round and is asked before soft, so the version stored for X1
// shows that the query went on after the failure.
TEST_F(ServerQueryTest, FailedGroupIsLoggedAndTheNextGroupIsStillAsked) {
    Behaviour notFound;
    notFound.status = 404;
    Behaviour cutOff;
    cutOff.closeAfterBytes = 10;
    struct Case {
        const char* name;
        std::string body;
        Behaviour behaviour;
        Texts webLines;
    };
    const Case cases[] = {
        {"not found", "", notFound, {}},
        {"no JSON",
         "<html>",
         {},
         {"error web: Invalid json format Response: <unspecified file>(1): expected value",
          "debug web: Received:\n<html>"}},
        {"cut off",
         Answer({Offer("X3", "1.1")}),
         cutOff,
         {"error web: Failed to get resources, connection interrupted."}},
    };
    StartEngine();
    int round = 1;
    for (const Case& c : cases) {
        // The version rises with each round (2.0, 3.0, 4.0), so a value left from the round before
        // cannot satisfy the check on X1.
        const std::string version = std::to_string(++round) + ".0";
        server.Serve(ApiPath("firmware", "X3"), c.body, c.behaviour);
        server.Serve(ApiPath("soft", "X1"), Answer({Offer("X1", version)}));
        // Lines logged before this point belong to earlier rounds and are skipped below.
        const std::size_t before = LogLines().size();
        engine->ProcessProductInfo({Product("X3", "firmware"), Product("X1", "soft")});

        const Texts all = LogLines();
        Texts errors;
        Texts webLines;
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].rfind("error update_manager", 0) == 0) errors.push_back(all[i]);
            if (all[i].find("Invalid json") != std::string::npos ||
                all[i].find("Received:") != std::string::npos ||
                all[i].find("Failed to get") != std::string::npos) {
                webLines.push_back(all[i]);
            }
        }
        EXPECT_EQ(errors, Texts{"error update_manager:  Could not get product information for X3: "
                                "invalid response (no response or invalid json format"})
            << c.name;
        EXPECT_EQ(webLines, c.webLines) << c.name;
        EXPECT_EQ(LatestVersion("X1", "soft"), version) << c.name;
    }
}

TEST_F(ServerQueryTest, AnswersTooLargeOrTooDeepFailTheirGroup) {
    const std::string deep =
        "{\"resources\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The padding brings the body to 2097180 bytes, about twice the 1048576 allowed.
    const std::string huge =
        "{\"resources\": [], \"pad\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    Behaviour noLength;
    // Without an announced length the size cannot be refused up front, so the limit has to take
    // effect while the body is being read.
    noLength.omitContentLength = true;
    const struct {
        const char* name;
        std::string body;
        Behaviour behaviour;
        std::string logged;
    } cases[] = {
        {"deep",
         deep,
         {},
         "Invalid json format Response: <unspecified file>(1): nested deeper "
         "than 256 levels"},
        {"huge",
         huge,
         {},
         "announces " + std::to_string(huge.size()) +
             " bytes, more than the 1048576 allowed: refused."},
        {"huge without a length", huge, noLength,
         "The answer is longer than the 1048576 bytes allowed: refused."},
    };
    StartEngine();
    int round = 1;
    for (const auto& c : cases) {
        const std::string version = std::to_string(++round) + ".0";
        server.Serve(ApiPath("firmware", "X3"), c.body, c.behaviour);
        server.Serve(ApiPath("soft", "X1"), Answer({Offer("X1", version)}));
        engine->ProcessProductInfo({Product("X3", "firmware"), Product("X1", "soft")});
        EXPECT_EQ(LogLinesWith(c.logged).size(), 1u) << c.name;
        // This message is the same in each case and adds up over the test: round is already 2 in
        // the first case, so the counts expected are 1, 2 and 3.
        EXPECT_EQ(LogLinesWith("Could not get product information for X3").size(),
                  static_cast<std::size_t>(round - 1))
            << c.name;
        EXPECT_EQ(LatestVersion("X1", "soft"), version) << c.name;
    }
}

TEST_F(ServerQueryTest, SlowAnswerEndsAtTheDeadlineAndNothingIsAskedAfterIt) {
    Behaviour trickle;
    trickle.trickleInterval = std::chrono::milliseconds(100);
    server.Serve("/slow.json", Answer({Offer("X1", "2.0")}), trickle);
    HttpDownload transfer;
    // The deadline is a fixed point in time, not an allowance per request, so it also covers the
    // second GetJson below.
    transfer.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    boost::property_tree::ptree answer;
    EXPECT_FALSE(transfer.GetJson(server.Url("/slow.json"), answer, {}));
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::Interrupted);
    EXPECT_EQ(LogLinesWith("the time allowed for it has passed").size(), 1u);

    EXPECT_FALSE(transfer.GetJson(server.Url("/slow.json"), answer, {}));
    // The deadline has already passed, so this call fails before anything is sent: the status
    // differs from the interrupted first call and the server still counts one request.
    EXPECT_EQ(transfer.GetStatus(), HttpDownloadStatus::ConnectionFailed);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ServerQueryTest, ElementsAreMatchedByIdThenBySkuWithinTheTypeOfTheRequest) {
    // This element fits two requested products, 1234 by its id and synth by its sku. The id
    // decides, so synth must gain nothing from it.
    Release byIdAndSku = Offer("synth", "3.0");
    byIdAndSku.productId = "1234";
    // The second element lacks its permalink: refused by the description.
    server.Serve(ApiPath("soft", "1234;synth"),
                 R"({"resources": [)" + Elements({byIdAndSku}) + R"(, {"product_sku": "synth"}, )" +
                     Elements({Offer("nobody", "1.0"), Offer("tool", "1.0"), Offer("", "9.0")}) +
                     "]}");
    StartEngine();
    // The last two products are known to the engine but not asked about, so the target stays
    // "1234;synth". The tool is firmware, so the soft answer's "tool" must not reach it.
    engine->ProcessProductInfo({Product("1234", "soft"), Product("synth", "soft"),
                                Product("tool", "firmware", false), Product("", "soft", false)});

    EXPECT_EQ(LatestVersion("1234", "soft"), "3.0");
    EXPECT_EQ(engine->GetProduct({"1234", "soft"}).description.serverSku, "synth");
    EXPECT_EQ(LatestVersion("synth", "soft"), "");
    EXPECT_EQ(LatestVersion("tool", "firmware"), "");
    EXPECT_EQ(LatestVersion("", "soft"), "");
    EXPECT_EQ(LogLinesWith("update_manager:  Could not"),
              Texts{"warning update_manager:  Could not get product information for synth: "
                    "invalid description data"});
    // Only two elements are reported as unknown: the one with an empty sku is neither logged here
    // nor given to the product whose id is empty.
    EXPECT_EQ(LogLinesWith("unknown sku"),
              (Texts{"error update_manager: Server gave an unknown sku/product_id: \n"
                     "[LOG] ## sku = nobody\n[LOG] ## product_id = ",
                     "error update_manager: Server gave an unknown sku/product_id: \n"
                     "[LOG] ## sku = tool\n[LOG] ## product_id = "}));
}

TEST_F(ServerQueryTest, OutsideTextCannotReshapeTheRequest) {
    StartEngine();
    engine->ProcessProductInfo({Product("a?b#c", "soft")});
    ASSERT_EQ(server.Requests().size(), 1u);
    // Left raw, "?" would begin a query and "#" a fragment, cutting the id short and losing the
    // rest of the path.
    EXPECT_EQ(server.Requests()[0].target, "/api/resources/soft/a%3Fb%23c/windows/latest");

    engine->requestHeaders["X-Release-Track"] = "beta\r\nX-Injected: 1";
    engine->ProcessProductInfo({Product("synth", "soft")});
    // The one request is from the query before; the header with the line break stopped the second
    // one from being sent.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(LogLinesWith("line break"),
              Texts{"error web: Request not sent: a request header holds a line break."});
}

TEST_F(ServerQueryTest, HttpsServerIsAskedThroughTheEnginesTlsSetUp) {
    LocalServer secure(TestSupport::Scheme::Https);
    secure.Serve(ApiPath("soft", "synth"), Answer({Offer("synth", "2.0")}));
    // The address carries its scheme here, unlike the bare host and port used for the closed port,
    // and that is what leads the query over TLS.
    engine = std::make_unique<UpdateManager>("", secure.Url(""));
    engine->ProcessProductInfo({Product("synth", "soft")});
    EXPECT_EQ(LatestVersion("synth", "soft"), "2.0");
}

}  // namespace
}  // namespace EngineTests
