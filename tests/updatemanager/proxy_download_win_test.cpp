#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "DownloadTestSupport.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LocalServer.h"
#include "tests/support/StoredProxySettings_win.h"
#include "tests/support/TestProxy.h"
#include "updatemanager/src/download/HttpDownload.h"

namespace Velmora::UpdateManager {
namespace {

using namespace UpdateManagerTests;
using namespace TestSupport;

// With no proxy variable set, the user's system settings decide.
TEST(ProxyDownloadWinTest, SystemSettingsApplyWhenNoVariableIsSet) {
    std::vector<std::unique_ptr<SavedEnvironmentVariable>> saved;
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"}) {
        saved.push_back(std::make_unique<SavedEnvironmentVariable>(name));
        UnsetEnvironmentVariableForTest(name);
    }
    CapturedLog log{"web=debug"};
    StoredProxySettings stored;
    LocalServer server;
    server.Serve("/a.json", "{}");
    TestProxy proxy;
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    const struct {
        std::uint32_t flags;
        std::string bypass;
        std::size_t proxied;
        const char* logged;
    } cases[] = {
        {proxyServer, "<local>", 1, "go through http://127.0.0.1:"},
        {proxyServer, "<local>;127.0.0.*", 0, "as the system proxy bypass list names it."},
        {proxyDirect | proxyDetect, "", 0, "automatic configuration script or detection"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(stored.Store(c.flags, proxyAddress, c.bypass, ""));
        const std::size_t before = proxy.Requests().size();
        HttpDownload query;
        boost::property_tree::ptree answer;
        EXPECT_TRUE(query.GetJson(server.Url("/a.json"), answer, {})) << c.logged;
        EXPECT_EQ(proxy.Requests().size() - before, c.proxied) << c.logged;
        bool found = false;
        for (const std::string& line : log.Lines())
            found |= line.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.logged;
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
