/*
 * Stores proxy settings through StoredProxySettings and checks what ReadSystemProxySettings makes
 * of them: a fixed proxy, automatic configuration or a direct connection. Each case stores flags,
 * proxy, bypass list and script in one call, then reads them back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/system/system_proxy.h"
#include "tests/support/StoredProxySettings_win.h"

namespace Velmora::Platform {
namespace {

using namespace TestSupport;

TEST(SystemProxyWinTest, ReadsTheUsersProxyAndBypassList) {
    StoredProxySettings stored;
    ASSERT_TRUE(stored.Store(proxyDirect | proxyServer, "http=web:80;https=secure:8443",
                             "<local>;*.example.com", ""));
    const std::optional<SystemProxySettings> settings = ReadSystemProxySettings();
    ASSERT_TRUE(settings);
    // The list of proxies per scheme comes back as one string, not split up.
    EXPECT_EQ(settings->proxyServer, "http=web:80;https=secure:8443");
    EXPECT_EQ(settings->bypassList, "<local>;*.example.com");
    EXPECT_FALSE(settings->automatic);
}

TEST(SystemProxyWinTest, AutomaticConfigurationIsReported) {
    StoredProxySettings stored;
    // A configuration script, then detection.
    for (const auto& [flags, script] :
         {std::pair<std::uint32_t, std::string>{proxyDirect | proxyScript,
                                                "http://wpad.example.com/proxy.pac"},
          {proxyDirect | proxyDetect, ""}}) {
        ASSERT_TRUE(stored.Store(flags, "", "", script));
        const std::optional<SystemProxySettings> settings = ReadSystemProxySettings();
        ASSERT_TRUE(settings) << flags;
        EXPECT_TRUE(settings->automatic) << flags;
        EXPECT_EQ(settings->proxyServer, "") << flags;
    }
}

TEST(SystemProxyWinTest, DirectConnectionHasNoSettings) {
    StoredProxySettings stored;
    ASSERT_TRUE(stored.Store(proxyDirect, "", "", ""));
    // With proxyDirect alone the result is an empty optional, not settings with blank fields, so a
    // caller can test the optional itself.
    EXPECT_FALSE(ReadSystemProxySettings());
}

}  // namespace
}  // namespace Velmora::Platform
