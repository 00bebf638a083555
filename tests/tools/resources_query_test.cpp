/*
 * Checks the JSON answers to resource queries: which products a query selects, what is said about
 * them, and where their links lead. Each test serves the demo catalog from a CatalogServer and
 * asks it through Get; ParseAnswer turns the body into a property tree and Skus reduces that to
 * the SKUs in the order given. Two of the tests set a base URL or a certificate to see how the
 * links change, and one follows the links back to the files.
 */
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <vector>

#include "tests/support/TestCertificates.h"
#include "tests/tools/ResourcesServerTestSupport.h"
#include "tools/resources-server/CatalogServer.h"

namespace ResourcesServerTests {
namespace {

using boost::property_tree::ptree;
using Velmora::ResourcesServer::CatalogServer;
using Velmora::ResourcesServer::LoadCatalog;
using Velmora::ResourcesServer::ServerOptions;

// Read the way the updater reads it.
ptree ParseAnswer(const std::string& body) {
    // read_json throws on malformed JSON, which ends the test as failed. The tree keeps every
    // value as text, which is why numbers such as the size are compared as strings.
    std::istringstream in(body);
    ptree answer;
    boost::property_tree::read_json(in, answer);
    return answer;
}

std::vector<std::string> Skus(const ptree& answer) {
    std::vector<std::string> skus;
    // Array elements have empty keys in a property tree, so just the value is used. An empty array
    // gives an empty list, while a missing "resources" throws.
    for (const auto& element : answer.get_child("resources")) {
        skus.push_back(element.second.get<std::string>("product_sku"));
    }
    return skus;
}

TEST(ResourcesQueryTest, TwoIdsWithOneUnknownGiveExactlyTheKnownProduct) {
    DemoCatalogFolder demo;
    ServerOptions options;
    // Given without a final slash; the links expected below contain exactly one slash after it.
    options.baseUrl = "https://cdn.example.invalid/releases";
    CatalogServer server(LoadCatalog(demo.folder.path), options);
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());

    // "%3B" is an escaped semicolon, so this asks for the two names DEMO and NOPE. The unknown one
    // is left out of the answer without turning it into an error.
    const Reply reply = Get(session, "/api/resources/soft/DEMO%3BNOPE/windows/latest");

    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.response.getContentType(), "application/json");
    const ptree answer = ParseAnswer(reply.body);
    // Has to stop the test on failure, since front() on an empty tree is undefined.
    ASSERT_EQ(answer.get_child("resources").size(), 1u) << reply.body;
    const ptree& product = answer.get_child("resources").front().second;
    EXPECT_EQ(product.get<std::string>("product_sku"), "DEMO");
    EXPECT_EQ(product.get<std::string>("product_id"), "1234");
    EXPECT_EQ(product.get<std::string>("name"), "Demo Product");
    EXPECT_EQ(product.get<std::string>("version"), "2.0");
    // Base URL, then the download prefix "files/", then the catalog's path "files/demo-2.0.sh".
    EXPECT_EQ(product.get<std::string>("permalink"),
              "https://cdn.example.invalid/releases/files/files/demo-2.0.sh");
    // This product has no product_page, so the base URL stands in. The firmware product in the
    // next test has one and gets that instead.
    EXPECT_EQ(product.get<std::string>("resources_site_link"),
              "https://cdn.example.invalid/releases/");
    EXPECT_EQ(product.get<std::string>("size"), std::to_string(demo.installer.size()));
    EXPECT_EQ(product.get<std::string>("checksum"), Md5(demo.installer));
    EXPECT_EQ(product.get<std::string>("sha256"), Sha256(demo.installer));
    // The notes contain quotes, an ampersand and a UTF-8 letter, so equality shows that JSON
    // escaping gives back the same bytes.
    EXPECT_EQ(product.get<std::string>("release_notes_html"), demo.notes);
    ASSERT_EQ(product.get_child("components").size(), 1u);
    const ptree& component = product.get_child("components").front().second;
    // The space in "effects pack.zip" has to be escaped for the link to be a valid URL.
    EXPECT_EQ(component.get<std::string>("permalink"),
              "https://cdn.example.invalid/releases/files/files/effects%20pack.zip");
    // The digests are worked out from the strings the folder was filled with, independently of the
    // server.
    EXPECT_EQ(component.get<std::string>("checksum"), Md5(demo.component));
    EXPECT_EQ(component.get<std::string>("sha256"), Sha256(demo.component));
    EXPECT_EQ(component.get<std::string>("hash"), "h1");
    EXPECT_EQ(component.get<std::string>("kind"), "Effects");
    EXPECT_EQ(component.get<std::string>("size"), std::to_string(demo.component.size()));
}

TEST(ResourcesQueryTest, MatchesBySkuOrIdWithinTheType) {
    struct Case {
        std::string path;
        std::vector<std::string> skus;
    };
    // The answer follows the order of the question: "OTHER;DEMO" gives OTHER first although the
    // catalog lists DEMO first. Names are split and unescaped whether the semicolon is plain,
    // "%3b" or "%3B", and "%73oft" is read as "soft". OTHER and 1234 exist as "soft" products
    // alone, so asking for them as firmware finds nothing.
    const Case cases[] = {
        {"/api/resources/soft/1234/windows/latest", {"DEMO"}},
        {"/api/resources/soft/OTHER;DEMO/windows/latest", {"OTHER", "DEMO"}},
        {"/api/resources/soft/OTHER%3bNOPE%3B1234/windows/latest", {"OTHER", "DEMO"}},
        {"/api/resources/soft/DEMO;1234/windows/latest", {"DEMO"}},  // one product, asked twice
        {"/api/resources/%73oft/%44EMO/linux/latest", {"DEMO"}},
        {"/api/resources/firmware/OTHER;1234/windows/latest", {}},
        {"/api/resources/soft//windows/latest", {}},
    };
    DemoCatalogFolder demo;
    CatalogServer server(LoadCatalog(demo.folder.path), ServerOptions());
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
    for (const Case& c : cases) {
        const Reply reply = Get(session, c.path);
        ASSERT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(Skus(ParseAnswer(reply.body)), c.skus) << c.path;
        if (c.skus.empty()) {
            // Once parsed, an empty array looks the same as an empty string, so the raw text is
            // compared to make sure that a real array is sent.
            EXPECT_EQ(reply.body, R"({"resources":[]})") << c.path;
        }
    }

    // The SKU is the same as that of a "soft" product; version 9.0 shows that the type decided.
    const ptree firmware =
        ParseAnswer(Get(session, "/api/resources/firmware/DEMO/windows/latest").body);
    const ptree& product = firmware.get_child("resources").front().second;
    EXPECT_EQ(product.get<std::string>("version"), "9.0");
    // The dots walk down nested objects: "links", within it "product_page", within that "href".
    EXPECT_EQ(product.get<std::string>("links.product_page.href"), "https://example.invalid/demo");
    EXPECT_EQ(product.get<std::string>("resources_site_link"), "https://example.invalid/demo");
}

TEST(ResourcesQueryTest, MalformedQueriesAreRefused) {
    struct Case {
        std::string path;
        int status;
    };
    // A path of the wrong shape is simply not found: a part missing, one too many, or something
    // other than "latest" at the end. "%zz" is no valid escape, so that request is a bad one and
    // gets 400.
    const Case cases[] = {
        {"/api/resources/soft/DEMO/windows", 404},
        {"/api/resources/soft/DEMO/windows/1.0", 404},
        {"/api/resources/soft/DEMO/windows/latest/more", 404},
        {"/api/resources/soft/DEMO%zz/windows/latest", 400},
        {"/", 404},
    };
    DemoCatalogFolder demo;
    CatalogServer server(LoadCatalog(demo.folder.path), ServerOptions());
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
    for (const Case& c : cases) EXPECT_EQ(Get(session, c.path).status, c.status) << c.path;
}

// Without a base URL the permalinks must lead back to this server, as the client reached it.
TEST(ResourcesQueryTest, PermalinksFollowTheHostAndServeTheFile) {
    DemoCatalogFolder demo;
    CatalogServer server(LoadCatalog(demo.folder.path), ServerOptions());
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());

    const ptree answer = ParseAnswer(Get(session, "/api/resources/soft/DEMO/windows/latest").body);
    const ptree& product = answer.get_child("resources").front().second;
    // The requests below reuse the open session and take just the path from the link, so scheme
    // and port need their own checks.
    const Poco::URI permalink(product.get<std::string>("permalink"));
    EXPECT_EQ(permalink.getScheme(), "http");
    EXPECT_EQ(permalink.getPort(), server.Port());
    EXPECT_EQ(Get(session, permalink.getPathEtc()).body, demo.installer);
    const Poco::URI componentLink(
        product.get_child("components").front().second.get<std::string>("permalink"));
    // getPathEtc keeps the escapes, so the request carries "%20" and the server has to turn it
    // back into the space of the file's name.
    EXPECT_EQ(Get(session, componentLink.getPathEtc()).body, demo.component);
}

TEST(ResourcesQueryTest, AnswersOverHttpsToAClientTrustingTheCa) {
    using TestSupport::ServerIdentity;
    DemoCatalogFolder demo;
    ServerOptions options;
    // Certificate and key are a pair and must come from the same identity. With them set the
    // server speaks TLS, as the "https" in its URL confirms.
    options.certificateFile = TestSupport::ServerCertificateFile(ServerIdentity::Trusted);
    options.keyFile = TestSupport::ServerKeyFile(ServerIdentity::Trusted);
    CatalogServer server(LoadCatalog(demo.folder.path), options);
    ASSERT_EQ(server.Url(), "https://127.0.0.1:" + std::to_string(server.Port()));
    // With VERIFY_STRICT the handshake fails unless the server's certificate leads back to the
    // test CA, so getting a reply at all proves the chain.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", TestSupport::CaCertificateFile().string(),
        Poco::Net::Context::VERIFY_STRICT);
    Poco::Net::HTTPSClientSession session("127.0.0.1", server.Port(), context);

    const Reply reply = Get(session, "/api/resources/soft/DEMO/windows/latest");

    ASSERT_EQ(reply.status, 200);
    const ptree answer = ParseAnswer(reply.body);
    // No base URL is set, so the link is built from the request and must carry "https" as well as
    // the port.
    EXPECT_EQ(answer.get_child("resources").front().second.get<std::string>("permalink"),
              server.Url() + "/files/files/demo-2.0.sh");
}

}  // namespace
}  // namespace ResourcesServerTests
