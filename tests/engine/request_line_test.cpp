#include "EngineTestSupport.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace EngineTests {
namespace {

using RequestLineTest = EngineTest;

// The target is compared as the server received it, before any decoding: the ids of one type
// travel in one request, joined by raw ";", while an id's own ";", ",", "%", blank or non-ASCII
// letter is percent-encoded so that it can neither split nor merge ids.
TEST_F(RequestLineTest, MultiIdQueryJoinsTheIdsOfATypeInOneRawTarget) {
    StartEngine();
    std::vector<ScannedProduct> products;
    for (const char* id : {"A1", "B2", "C,3", "D 4", "E;5", "50%", "caf\u00e9"}) {
        products.emplace_back(ProductKey{id, "soft"}, id, "1.0", "");
    }
    products.emplace_back(ProductKey{"F6", "firmware"}, "F6", "1.0", "");
    engine->ProcessProductInfo(products);

    std::vector<std::string> requestLines;
    for (const auto& request : server.Requests()) {
        requestLines.push_back(request.method + " " + request.target);
    }
    EXPECT_EQ(
        requestLines,
        (std::vector<std::string>{
            "GET /api/resources/firmware/F6/windows/latest",
            "GET /api/resources/soft/A1;B2;C%2C3;D%204;E%3B5;50%25;caf%C3%A9/windows/latest"}));
}

// Every request of the program goes out through the same transfer; its target is the URL's
// own text with only what a request line cannot carry escaped.
TEST_F(RequestLineTest, TransferSendsTheUrlsPathAndQueryAsWritten) {
    const struct {
        std::string pathEtc;
        std::string target;
    } cases[] = {
        {"", "/"},
        {"?ids=a;b,c", "/?ids=a;b,c"},
        {"/a b/caf\u00e9#part", "/a%20b/caf%C3%A9"},
        {"/dir/a%3Bb;c%20d", "/dir/a%3Bb;c%20d"},
    };
    for (const auto& c : cases) {
        HttpDownload transfer;
        transfer.Open(server.Url("") + c.pathEtc, {});
        ASSERT_FALSE(server.Requests().empty()) << c.pathEtc;
        EXPECT_EQ(server.Requests().back().target, c.target) << c.pathEtc;
    }
}

}  // namespace
}  // namespace EngineTests
