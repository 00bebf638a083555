#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/windows_headers_win.h"

namespace TestSupport {

// Flags of the user's stored connection settings.
constexpr std::uint32_t proxyDirect = 1, proxyServer = 2, proxyScript = 4, proxyDetect = 8;

// Writes the current user's proxy settings into the running system's registry (under Wine, the
// prefix's), where the system's own proxy lookup reads them, and puts back what was there.
class StoredProxySettings {
public:
    StoredProxySettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved.emplace(size);
            RegQueryValueExW(key, valueName, nullptr, nullptr, saved->data(), &size);
        }
    }
    ~StoredProxySettings() {
        if (saved) {
            RegSetValueExW(key, valueName, 0, REG_BINARY, saved->data(),
                           static_cast<DWORD>(saved->size()));
        } else {
            RegDeleteValueW(key, valueName);
        }
        RegCloseKey(key);
    }
    StoredProxySettings(const StoredProxySettings&) = delete;
    StoredProxySettings& operator=(const StoredProxySettings&) = delete;

    // The settings as the system stores them: a small header, then the proxy text, the bypass
    // list and the configuration script's address, each after its length. True when written.
    bool Store(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
               const std::string& script) {
        std::vector<BYTE> bytes;
        const auto add = [&bytes](std::uint32_t number) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(number >> (8 * i)));
        };
        add(0x46);
        add(1);
        add(flags);
        for (const std::string* text : {&proxy, &bypass, &script}) {
            add(static_cast<std::uint32_t>(text->size()));
            bytes.insert(bytes.end(), text->begin(), text->end());
        }
        for (int i = 0; i < 8; ++i) add(0);
        return RegSetValueExW(key, valueName, 0, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    }

private:
    static constexpr const wchar_t* keyName =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* valueName = L"DefaultConnectionSettings";
    HKEY key = nullptr;
    std::optional<std::vector<BYTE>> saved;
};

}  // namespace TestSupport
