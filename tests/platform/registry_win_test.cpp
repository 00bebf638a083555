/*
 * Checks the registry lookups against the registry of the running system. A test writes its values
 * through the fixture, which creates keys as needed and keeps their handles, and then reads them
 * back with QueryStringValue. TearDown removes the keys first and closes the handles last. Writing
 * below HKEY_LOCAL_MACHINE needs administrator rights, so without them such tests fail while still
 * preparing. The last test needs no registry and covers the turning of stored text into a path.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/system/registry.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {
namespace {

// TearDown deletes everything below these two names, so they must not be names that a real program
// uses.
const std::wstring testKey = L"Software\\UpdaterPlatformTest";
const std::wstring testClass = L".updaterplatformtest";

// Writes the values the lookups read into the registry of the running system (under Wine, the
// prefix's) and removes them afterwards, from both views.
class RegistryWinTest : public testing::Test {
protected:
    // Also runs after a failed assertion, so a test that stopped halfway still leaves no keys
    // behind.
    void TearDown() override {
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            // RegDeleteTreeW has no parameter for the view, so the key is opened in the wanted
            // view first. Without a subkey name it empties the key but leaves the key itself,
            // which the next call removes. If the test wrote nothing in this view, Open creates
            // the key just to have it deleted again.
            RegDeleteTreeW(Open(HKEY_LOCAL_MACHINE, testKey, view), nullptr);
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, testKey.c_str(), view, 0);
        }
        // The user's Software key is common to both views, so one deletion by name is enough.
        RegDeleteTreeW(HKEY_CURRENT_USER, testKey.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, testClass.c_str());
        // Closed last, because the deletions above still work through handles from this list.
        // Windows lets a deleted key go for good once its last handle is closed.
        for (const HKEY key : opened) RegCloseKey(key);
    }

    // Opens the key, or creates it if it does not exist. `view` is added to the access rights, and
    // 0 leaves the choice to the system. The handle belongs to the fixture, so callers must not
    // close it.
    HKEY Open(HKEY root, const std::wstring& subKey, REGSAM view) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            // An ASSERT returns without a value and cannot be used in a function that returns a
            // handle, so the failure is recorded and null returned.
            ADD_FAILURE() << "cannot create a test key";
            return nullptr;
        }
        opened.push_back(key);
        return key;
    }

    // The data as stored: `bytes` bytes of it, the terminator included only when counted.
    void Write(HKEY root, REGSAM view, const std::wstring& name, DWORD type, const void* data,
               std::size_t bytes, const std::wstring& subKey = testKey) {
        // A failed ASSERT leaves only this helper. The test that called it goes on and is reported
        // as failed.
        ASSERT_EQ(RegSetValueExW(Open(root, subKey, view), name.c_str(), 0, type,
                                 static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)),
                  ERROR_SUCCESS);
    }

    void WriteText(HKEY root, REGSAM view, const std::wstring& name, const std::wstring& text,
                   DWORD type = REG_SZ) {
        // Counts the terminator as well: "64" is stored as three characters, or 6 bytes.
        Write(root, view, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }

    std::vector<HKEY> opened;
};

TEST_F(RegistryWinTest, ReadsPlainStringsOfEachRootAndView) {
    // Both views get a value of the same name but with different text, so a lookup in the wrong
    // view shows up as a wrong path. Only64 exists in one of them alone.
    WriteText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"InstallDir", L"C:\\Program Files\\Echo");
    WriteText(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"InstallDir", L"C:\\Program Files (x86)\\Echo");
    WriteText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Only64", L"64");
    WriteText(HKEY_CURRENT_USER, 0, L"InstallDir", L"C:\\users\\M\u00fcller\\Echo");
    // An empty name sets the key's default value. The text has 13 characters, and the fourteenth
    // is its terminator.
    Write(HKEY_CLASSES_ROOT, 0, L"", REG_SZ, L"Echo.Document", 14 * sizeof(wchar_t), testClass);

    const std::string machine = "Software\\UpdaterPlatformTest";
    const struct {
        const char* what;
        RegistryRoot root;
        std::string subKey;
        const char* valueName;
        RegistryView view;
        std::optional<std::string> expected;
    } cases[] = {
        {"64-bit view", RegistryRoot::LocalMachine, machine, "InstallDir", RegistryView::Bits64,
         "C:\\Program Files\\Echo"},
        {"32-bit view", RegistryRoot::LocalMachine, machine, "InstallDir", RegistryView::Default,
         "C:\\Program Files (x86)\\Echo"},
        {"32-bit view does not see 64-bit values", RegistryRoot::LocalMachine, machine, "Only64",
         RegistryView::Default, std::nullopt},
        {"names in another case", RegistryRoot::LocalMachine, "SOFTWARE\\updaterplatformtest",
         "installdir", RegistryView::Bits64, "C:\\Program Files\\Echo"},
        {"current user, non-ASCII", RegistryRoot::CurrentUser, machine, "InstallDir",
         RegistryView::Bits64, "C:\\users\\M\u00fcller\\Echo"},
        {"classes root, default value", RegistryRoot::ClassesRoot, ".updaterplatformtest", "",
         RegistryView::Bits64, "Echo.Document"},
        {"missing value", RegistryRoot::LocalMachine, machine, "Nope", RegistryView::Bits64,
         std::nullopt},
        {"missing key", RegistryRoot::LocalMachine, machine + "\\Nope", "InstallDir",
         RegistryView::Bits64, std::nullopt},
        {"key written with /", RegistryRoot::LocalMachine, "Software/UpdaterPlatformTest",
         "InstallDir", RegistryView::Bits64, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryStringValue(c.root, c.subKey, c.valueName, c.view), c.expected) << c.what;
    }
}

// Two limits apply at once: the stored data must fit 4096 bytes, and the text in UTF-8 must stay
// below 2048 bytes.
TEST_F(RegistryWinTest, OnlyPlainStringsThatFitCount) {
    const HKEY root = HKEY_CURRENT_USER;
    // An expandable string is neither expanded nor returned as it is stored: the lookup gives no
    // value.
    WriteText(root, 0, L"Expandable", L"%ProgramFiles%\\Echo", REG_EXPAND_SZ);
    const DWORD number = 42;
    Write(root, 0, L"Number", REG_DWORD, &number, sizeof(number));
    // With its terminator this fills 4096 bytes exactly; the next one needs 4098.
    WriteText(root, 0, L"Longest", std::wstring(2047, L'a'));
    WriteText(root, 0, L"TooLong", std::wstring(2048, L'a'));
    // Measured in UTF-8: 1024 two-byte characters take 2048 bytes.
    WriteText(root, 0, L"LongestUmlauts", std::wstring(1023, L'\u00fc'));
    // As stored these are 1025 characters with the terminator, or 2050 bytes, well within 4096. It
    // is the length in UTF-8 that rules them out, while 1023 of them make 2046 bytes and pass.
    WriteText(root, 0, L"TooLongUmlauts", std::wstring(1024, L'\u00fc'));
    const std::wstring embedded = std::wstring(L"before") + L'\0' + L"after";
    // Twelve characters and a terminator, 26 bytes in all. The size is passed explicitly, as
    // counting up to the first NUL would store "before" alone.
    Write(root, 0, L"EmbeddedNul", REG_SZ, embedded.data(), (embedded.size() + 1) * 2);
    // A short text in data larger than the query reads.
    const std::wstring padded = std::wstring(L"short") + L'\0' + std::wstring(2048, L'a');
    // The data comes to 2055 characters with the terminator, or 4110 bytes.
    Write(root, 0, L"Padded", REG_SZ, padded.data(), (padded.size() + 1) * 2);
    // Stored without its terminator.
    Write(root, 0, L"Unterminated", REG_SZ, L"bare", 4 * sizeof(wchar_t));

    const struct {
        const char* valueName;
        std::optional<std::string> expected;
    } cases[] = {
        {"Expandable", std::nullopt},
        {"Number", std::nullopt},
        {"Longest", std::string(2047, 'a')},
        {"TooLong", std::nullopt},
        {"LongestUmlauts",
         [] {
             // Built in a loop because ü takes two bytes in UTF-8, and the string constructor can
             // repeat only a single one.
             std::string text;
             for (int i = 0; i < 1023; ++i) text += "\u00fc";
             return text;
         }()},
        {"TooLongUmlauts", std::nullopt},
        {"EmbeddedNul", "before"},
        {"Padded", std::nullopt},
        {"Unterminated", "bare"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryStringValue(RegistryRoot::CurrentUser, "Software\\UpdaterPlatformTest",
                                   c.valueName, RegistryView::Bits64),
                  c.expected)
            << c.valueName;
    }
}

// On Windows the text already is a path, so there is no drive folder to go through and no case to
// correct. None of these paths has to exist.
TEST(RegistryTextToPathWin, TakesTheTextAsItIs) {
    for (const char* text : {"C:\\Program Files\\Echo", "\\\\server\\share\\x", "relative\\x"}) {
        EXPECT_EQ(RegistryTextToPath(text), std::filesystem::path(Utf8ToWide(text))) << text;
    }
}

}  // namespace
}  // namespace Velmora::Platform
