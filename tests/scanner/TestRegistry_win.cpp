/*
 * Writes test values into the real Windows registry and keeps a list of what has to be removed
 * again. Set creates the missing keys level by level, stores the value and records both; the
 * destructor walks these records to delete the values first and the keys after them. All access
 * goes through the 64-bit view, so the same view must be used to create, open and delete.
 */
#include <stdexcept>
#include <vector>

#include "TestRegistry.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace ScannerTests {

namespace fs = std::filesystem;
using Velmora::Platform::RegistryRoot;
using Velmora::Platform::Utf8ToWide;

struct TestRegistry::State {
    struct Place {
        RegistryRoot root;
        std::wstring subKey;
        std::wstring name;  // empty for a key
    };
    std::vector<Place> values;
    std::vector<Place> createdKeys;  // parents before children
};

namespace {

// The test's own keys live in the 64-bit view, whatever this program's bitness.
constexpr REGSAM view = KEY_WOW64_64KEY;

HKEY RootKey(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Turns a failed registry call into an exception, so that a test stops in its setup instead of
// searching for a value that was not written.
void Check(LONG result, const std::string& what) {
    if (result != ERROR_SUCCESS) {
        throw std::runtime_error(what + " failed with " + std::to_string(result));
    }
}

}  // namespace

TestRegistry::TestRegistry(const fs::path&) : state(std::make_unique<State>()) {}

// The values go first, because a key that existed before the test stays and only loses the value.
// Failures are passed over here, since a destructor should not throw.
TestRegistry::~TestRegistry() {
    for (const State::Place& value : state->values) {
        HKEY key;
        if (RegOpenKeyExW(RootKey(value.root), value.subKey.c_str(), 0, KEY_SET_VALUE | view,
                          &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, value.name.c_str());
            RegCloseKey(key);
        }
    }
    // Backwards, so that children go before their parents: RegDeleteKeyExW refuses a key that
    // still has subkeys.
    for (auto key = state->createdKeys.rbegin(); key != state->createdKeys.rend(); ++key) {
        RegDeleteKeyExW(RootKey(key->root), key->subKey.c_str(), view, 0);
    }
}

// Makes the key one level at a time, so that each key it adds is known and deleted later.
void TestRegistry::Set(RegistryRoot root, const std::string& subKey, const std::string& name,
                       const std::string& text, Type type) {
    const std::wstring wideKey = Utf8ToWide(subKey);
    HKEY key = nullptr;
    // For "Software\A\B" the rounds open "Software", "Software\A" and "Software\A\B". In the last
    // round find gives npos, substr then takes the whole text, and the loop ends with the full key
    // open.
    for (std::size_t end = 0; end != std::wstring::npos;) {
        end = wideKey.find(L'\\', end + 1);
        const std::wstring path = wideKey.substr(0, end);
        if (key != nullptr) RegCloseKey(key);
        DWORD disposition = 0;
        Check(RegCreateKeyExW(RootKey(root), path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                              nullptr, &key, &disposition),
              "creating " + subKey);
        // Keys that were there already are not recorded, so the destructor leaves them alone.
        if (disposition == REG_CREATED_NEW_KEY) state->createdKeys.push_back({root, path, {}});
    }
    const std::wstring wideName = Utf8ToWide(name);
    const std::wstring wideText = Utf8ToWide(text);
    // The size is in bytes and counts the closing null: "ab" takes (2 + 1) * 2 = 6.
    const LONG result = RegSetValueExW(key, wideName.c_str(), 0,
                                       type == Type::ExpandableString ? REG_EXPAND_SZ : REG_SZ,
                                       reinterpret_cast<const BYTE*>(wideText.c_str()),
                                       static_cast<DWORD>((wideText.size() + 1) * sizeof(wchar_t)));
    // Closed before the check, which may throw and would otherwise leave the handle open.
    RegCloseKey(key);
    Check(result, "setting " + subKey + "\\" + name);
    state->values.push_back({root, wideKey, wideName});
}

std::string TestRegistry::PathText(const fs::path& path) {
    std::string text = fs::absolute(path).string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

}  // namespace ScannerTests
