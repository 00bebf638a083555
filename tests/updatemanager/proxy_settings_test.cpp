#include <gtest/gtest.h>

#include "updatemanager/src/download/ProxySettings.h"

namespace Velmora::UpdateManager {
namespace {

struct ProxyUrlCase {
    const char* text;
    bool usable;
    const char* host = "";
    std::uint16_t port = 0;
    const char* username = "";
    const char* password = "";
};

TEST(ProxySettingsTest, ProxyUrlForms) {
    const ProxyUrlCase cases[] = {
        {"http://proxy.example.com:3128", true, "proxy.example.com", 3128, "", ""},
        {"proxy.example.com:8080", true, "proxy.example.com", 8080, "", ""},
        {"proxy.example.com", true, "proxy.example.com", 80, "", ""},
        {"HTTP://10.0.0.1:3128/", true, "10.0.0.1", 3128, "", ""},
        {"http://[::1]:3128", true, "::1", 3128, "", ""},
        {"http://us%40er:p%3Ass@proxy:3128", true, "proxy", 3128, "us@er", "p:ss"},
        {"http://user@proxy:3128", true, "proxy", 3128, "user", ""},
        {" http://proxy:3128 ", true, "proxy", 3128, "", ""},
        {"https://user:secret@proxy:3129", false},
        {"socks5://proxy:1080", false},
        {"http://proxy:0", false},
        {"http://proxy:99999", false},
        {"http://proxy:31a", false},
        {"http://proxy:", false},
        {"http://user:secret@:3128", false},
        {"http://user:bad%zzescape@proxy:3128", false},
        {"", false},
    };
    for (const ProxyUrlCase& c : cases) {
        std::string problem;
        const std::optional<ProxyServer> server = ParseProxyUrl(c.text, problem);
        ASSERT_EQ(server.has_value(), c.usable) << c.text;
        if (!server) {
            EXPECT_FALSE(problem.empty()) << c.text;
            EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(server->host, c.host) << c.text;
        EXPECT_EQ(server->port, c.port) << c.text;
        EXPECT_EQ(server->username, c.username) << c.text;
        EXPECT_EQ(server->password, c.password) << c.text;
    }
    std::string problem;
    ParseProxyUrl("https://user:secret@proxy:3129", problem);
    EXPECT_NE(problem.find("https://proxy:3129 asks for TLS to the proxy"), std::string::npos)
        << problem;
}

TEST(ProxySettingsTest, ProxyIsLoggedWithoutCredentials) {
    EXPECT_EQ((ProxyServer{"proxy", 3128, "user", "secret"}.ForLog()), "http://proxy:3128");
    EXPECT_EQ((ProxyServer{"::1", 8080, "", ""}.ForLog()), "http://[::1]:8080");
}

struct NoProxyCase {
    const char* list;
    const char* host;
    std::uint16_t port;
    bool bypassed;
};

TEST(ProxySettingsTest, NoProxyMatching) {
    const NoProxyCase cases[] = {
        {"example.com", "example.com", 443, true},
        {"example.com", "downloads.example.com", 443, true},
        {".example.com", "example.com", 443, true},
        {".example.com", "a.b.example.com", 80, true},
        {"example.com", "badexample.com", 443, false},
        {"example.com", "example.com.evil.net", 443, false},
        {"EXAMPLE.com", "Downloads.Example.COM", 443, true},
        {"other.org, example.com", "example.com", 443, true},
        {"other.org,,  ", "example.com", 443, false},
        {"*", "anything.net", 8080, true},
        {"example.com:8443", "example.com", 8443, true},
        {"example.com:8443", "example.com", 443, false},
        {"127.0.0.1", "127.0.0.1", 8080, true},
        {"127.0.0.1", "127.0.0.10", 8080, false},
        {"0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1:9000", "127.0.0.1", 8080, false},
        {"::1", "::1", 443, true},
        {"[::1]:443", "::1", 443, true},
        {"[::1]:443", "::1", 8443, false},
        {"", "example.com", 443, false},
    };
    for (const NoProxyCase& c : cases) {
        EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.bypassed)
            << "'" << c.list << "' " << c.host << ":" << c.port;
    }
}

TEST(ProxySettingsTest, SystemProxyTextPerScheme) {
    const struct {
        const char* text;
        const char* http;
        const char* https;
    } cases[] = {
        {"proxy:3128", "proxy:3128", "proxy:3128"},
        {"http=web:80;https=secure:8443", "web:80", "secure:8443"},
        {"HTTPS=secure:8443 ftp=files:21", "", "secure:8443"},
        {"http=web:80;socks=s:1080", "web:80", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemProxyFor(c.text, false), c.http) << c.text;
        EXPECT_EQ(SystemProxyFor(c.text, true), c.https) << c.text;
    }
}

TEST(ProxySettingsTest, SystemBypassList) {
    const struct {
        const char* list;
        const char* host;
        bool bypassed;
    } cases[] = {
        {"<local>", "intranet", true},
        {"<local>", "intranet.example.com", false},
        {"*.example.com", "downloads.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.EXAMPLE.com", "a.Example.COM", true},
        {"10.*;<local>", "10.1.2.3", true},
        {"10.*", "110.1.2.3", false},
        {"intranet.example.com; *.corp", "Intranet.Example.com", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcd", false},
        {"", "example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemBypassMatches(c.list, c.host), c.bypassed) << c.list << " " << c.host;
    }
}

struct ChoiceCase {
    const char* name;
    ProxySources sources;
    bool secure;
    const char* host;
    ProxyChoice::Route route;
    const char* proxyHost;
    const char* noteHas;
};

Platform::SystemProxySettings System(const char* server, const char* bypass, bool automatic) {
    return {server, bypass, automatic};
}

TEST(ProxySettingsTest, ChoiceBySchemeAndSource) {
    using Route = ProxyChoice::Route;
    const ChoiceCase cases[] = {
        {"nothing set", {}, true, "example.com", Route::Direct, "", ""},
        {"https variable for https",
         {"http://web:80", "http://secure:3128", "", std::nullopt},
         true,
         "example.com",
         Route::Proxy,
         "secure",
         "go through http://secure:3128."},
        {"http variable for http",
         {"http://web:80", "http://secure:3128", "", std::nullopt},
         false,
         "example.com",
         Route::Proxy,
         "web",
         ""},
        {"no variable for the scheme goes directly",
         {"", "http://secure:3128", "", System("system:8080", "", false)},
         false,
         "example.com",
         Route::Direct,
         "",
         ""},
        {"no_proxy bypasses",
         {"", "http://user:secret@secure:3128", "example.com", std::nullopt},
         true,
         "cdn.example.com",
         Route::Bypassed,
         "",
         "as no_proxy names it"},
        {"no_proxy bypasses even an unusable proxy",
         {"", "https://secure:3128", "*", std::nullopt},
         true,
         "example.com",
         Route::Bypassed,
         "",
         ""},
        {"a TLS proxy is refused",
         {"", "https://user:secret@secure:3128", "", std::nullopt},
         true,
         "example.com",
         Route::Refused,
         "",
         "Nothing is sent to https://example.com:443."},
        {"credentials are mentioned, never shown",
         {"http://user:secret@web:3128", "", "", std::nullopt},
         false,
         "example.com",
         Route::Proxy,
         "web",
         "go through http://web:3128 with credentials."},
        {"system settings when no variable is set",
         {"", "", "", System("http=web:80;https=secure:8443", "<local>", false)},
         true,
         "example.com",
         Route::Proxy,
         "secure",
         ""},
        {"system bypass list",
         {"", "", "", System("proxy:8080", "<local>;*.example.com", false)},
         true,
         "cdn.example.com",
         Route::Bypassed,
         "",
         "system proxy bypass list"},
        {"no_proxy leaves the system settings alone",
         {"", "", "example.com", System("proxy:8080", "", false)},
         true,
         "example.com",
         Route::Proxy,
         "proxy",
         ""},
        {"automatic configuration is not used",
         {"", "", "", System("", "", true)},
         true,
         "example.com",
         Route::Direct,
         "",
         "automatic configuration script or detection, which is not used."},
    };
    for (const ChoiceCase& c : cases) {
        const ProxyChoice choice = ChooseProxy(c.sources, c.secure, c.host, c.secure ? 443 : 80);
        EXPECT_EQ(choice.route, c.route) << c.name;
        EXPECT_EQ(choice.server.host, c.proxyHost) << c.name;
        EXPECT_NE(choice.note.find(c.noteHas), std::string::npos) << c.name << ": " << choice.note;
        EXPECT_EQ(choice.note.find("secret"), std::string::npos) << c.name << ": " << choice.note;
    }
}

}  // namespace
}  // namespace Velmora::UpdateManager
