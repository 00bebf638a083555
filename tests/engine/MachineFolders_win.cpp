/*
 * Swaps the machine-wide data folder setting in the registry for the length of one callback. The
 * current value is read first, the test's folder is written over it, and the old value goes back
 * once the callback returns. The Resources record is dropped after both writes, because it keeps
 * the path it was made with.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MachineFolders.h"
#include "foundation/Resources.h"
#include "platform/system/windows_headers_win.h"

namespace EngineTests {

namespace {

const wchar_t shellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t programData[] = L"Common AppData";

// Variables in the value stay unexpanded, so a text like %SystemDrive%\ProgramData is written back
// as it was.
std::optional<std::wstring> ReadSetting() {
    std::vector<wchar_t> value(4096);
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, shellFolders, programData,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(value.data());
}

// No value means the entry is deleted, which restores a machine that had none.
bool WriteSetting(const std::optional<std::wstring>& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, shellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    LSTATUS status = ERROR_SUCCESS;
    if (value) {
        // The size is in bytes and covers the terminating zero: 6 characters give (6 + 1) * 2 =
        // 14.
        status = RegSetValueExW(key, programData, 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(value->c_str()),
                                static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, programData);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace

void WithMachineDataFolder(const std::filesystem::path& folder, const std::function<void()>& body) {
    // The shell names the folder only once it exists.
    std::filesystem::create_directories(folder);
    const std::optional<std::wstring> saved = ReadSetting();
    // When the setting cannot be written, the assertion returns from here and `body` does not run.
    ASSERT_TRUE(WriteSetting(folder.native()));
    // The path is read when the record is made.
    Velmora::Resources::Destroy();
    body();
    EXPECT_TRUE(WriteSetting(saved));
    Velmora::Resources::Destroy();
}

}  // namespace EngineTests
