/*
 * Redirects the current user's Downloads folder through the registry for the lifetime of a
 * UserFoldersForTest. The constructor saves the present value and writes the test's folder in its
 * place; the destructor writes the saved value back, or deletes the entry when none was saved.
 * Names and values are held as UTF-8 and widened only for the registry calls.
 */
#include <vector>

#include "UserFolders.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace EngineTests {

using Velmora::Platform::Utf8ToWide;
using Velmora::Platform::WideToUtf8;

namespace {

// Where the system looks first for the user's folders, before their defaults.
const wchar_t shellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char downloadsId[] = "{374DE290-123F-4565-9164-39C4925E467B}";

// Variables such as %USERPROFILE% stay unexpanded, so that the destructor puts back the same text.
std::optional<std::string> ReadSetting(const std::string& name) {
    std::vector<wchar_t> value(4096);
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, shellFolders, Utf8ToWide(name).c_str(),
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return WideToUtf8(value.data());
}

void WriteSetting(const std::string& name, const std::optional<std::string>& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, shellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring wideName = Utf8ToWide(name);
    if (value) {
        const std::wstring wideValue = Utf8ToWide(*value);
        // The size is in bytes and includes the terminating zero: 4 characters give (4 + 1) * 2 =
        // 10.
        RegSetValueExW(key, wideName.c_str(), 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(wideValue.c_str()),
                       static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, wideName.c_str());
    }
    RegCloseKey(key);
}

}  // namespace

UserFoldersForTest::UserFoldersForTest(const std::filesystem::path& home) {
    // Read before the write below, or the destructor would put back the test's own folder.
    saved.emplace_back(downloadsId, ReadSetting(downloadsId));
    // The system names a user's folder only once it exists, as a user's Downloads folder does.
    std::filesystem::create_directories(home / "Downloads");
    // Utf8ToWide needs UTF-8, which string() does not promise on Windows. Copying by iterators
    // also works where u8string holds char8_t.
    const auto downloads = (home / "Downloads").u8string();
    WriteSetting(downloadsId, std::string(downloads.begin(), downloads.end()));
}

UserFoldersForTest::~UserFoldersForTest() {
    for (const auto& [name, value] : saved) WriteSetting(name, value);
}

}  // namespace EngineTests
