#include "platform/system/system_proxy.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"
// After windows.h, which it builds on.
#include <winhttp.h>

namespace Velmora::Platform {

namespace {

// Takes the text out of a string the call allocated, and frees it.
std::string TakeText(LPWSTR text) {
    if (text == nullptr) return {};
    std::string result = WideToUtf8(text);
    GlobalFree(text);
    return result;
}

}  // namespace

std::optional<SystemProxySettings> ReadSystemProxySettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    SystemProxySettings settings;
    settings.automatic = config.fAutoDetect || config.lpszAutoConfigUrl != nullptr;
    TakeText(config.lpszAutoConfigUrl);
    settings.proxyServer = TakeText(config.lpszProxy);
    settings.bypassList = TakeText(config.lpszProxyBypass);
    if (settings.proxyServer.empty() && !settings.automatic) return std::nullopt;
    return settings;
}

}  // namespace Velmora::Platform
