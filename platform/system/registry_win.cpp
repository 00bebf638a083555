#include <algorithm>
#include <array>

#include "platform/system/registry.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

namespace {

// The query reads at most this much data; a longer value gives nothing, whatever its text.
constexpr DWORD maxDataBytes = 4096;
// The largest text a lookup gives, terminator included.
constexpr std::size_t maxTextBytes = 2048;

HKEY RootKey(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::CurrentUser:
            return HKEY_CURRENT_USER;
        case RegistryRoot::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegistryRoot::ClassesRoot:
            break;
    }
    return HKEY_CLASSES_ROOT;
}

// The updater is a 32-bit program by design, so its default view is the 32-bit one. Built as a
// 64-bit program, it must ask for that view by name to read what the 32-bit program would.
REGSAM ViewAccess(RegistryView view) {
    return view == RegistryView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

}  // namespace

std::optional<std::string> QueryStringValue(RegistryRoot root, const std::string& subKey,
                                            const std::string& valueName, RegistryView view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootKey(root), Utf8ToWide(subKey).c_str(), 0,
                      KEY_QUERY_VALUE | ViewAccess(view), &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Words, so that the text is aligned for UTF-16.
    std::array<wchar_t, maxDataBytes / sizeof(wchar_t)> data{};
    DWORD type = REG_NONE;
    DWORD size = maxDataBytes;
    const LSTATUS status = RegQueryValueExW(key, Utf8ToWide(valueName).c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    std::wstring wide(data.data(), std::min<DWORD>(size, maxDataBytes) / sizeof(wchar_t));
    wide.erase(std::min(wide.find(L'\0'), wide.size()));
    const std::string text = WideToUtf8(wide);
    if (text.size() >= maxTextBytes) return std::nullopt;
    return text;
}

std::filesystem::path RegistryTextToPath(const std::string& text) {
    return std::filesystem::path(Utf8ToWide(text));
}

}  // namespace Velmora::Platform
