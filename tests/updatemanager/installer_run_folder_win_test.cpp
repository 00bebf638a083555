#include <gtest/gtest.h>

#include "InstallerTestSupport.h"
#include "platform/processes/process.h"
#include "platform/system/windows_headers_win.h"
#include "updatemanager/src/install/Installer.h"

namespace Velmora::UpdateManager {
namespace {

namespace fs = std::filesystem;
using namespace UpdateManagerTests;

// Wine prefers its built-in version.dll wherever a program lies; this makes programs named
// setup.exe search for it as Windows does (their own folder first), for as long as it lives.
// Wine reads it from the registry as each program starts; Windows ignores it.
class NativeVersionLibraryForSetupPrograms {
public:
    NativeVersionLibraryForSetupPrograms() {
        HKEY key = nullptr;
        const wchar_t value[] = L"native,builtin";
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(appKey) + L"\\DllOverrides").c_str(),
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr) == ERROR_SUCCESS &&
              RegSetValueExW(key, L"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             sizeof value) == ERROR_SUCCESS;
        if (key != nullptr) RegCloseKey(key);
    }
    ~NativeVersionLibraryForSetupPrograms() { RegDeleteTreeW(HKEY_CURRENT_USER, appKey); }
    NativeVersionLibraryForSetupPrograms(const NativeVersionLibraryForSetupPrograms&) = delete;
    NativeVersionLibraryForSetupPrograms& operator=(const NativeVersionLibraryForSetupPrograms&) =
        delete;

    bool ok() const { return ok_; }

private:
    static constexpr const wchar_t* appKey = L"Software\\Wine\\AppDefaults\\setup.exe";
    bool ok_ = false;
};

// A program loads a library it imports from its own folder before the system's: a version.dll
// left in Downloads would run inside an installer started there. The first run, from the
// download's folder, shows that the test can fail.
TEST(InstallerRunFolderWinTest, ALibraryBesideTheDownloadIsNotLoadedIntoTheInstaller) {
    TrustTestPublisher();
    TempFolder folder;
    const NativeVersionLibraryForSetupPrograms searchLikeWindows;
    ASSERT_TRUE(searchLikeWindows.ok());
    fs::copy_file(PLANTED_LIBRARY, folder / "version.dll");
    const fs::path loaded = folder / "version.dll.loaded";
    const fs::path setup = SignedInstaller(folder / "setup.exe", 0);

    ASSERT_EQ(Platform::RunAndWait(setup, "\"" + setup.string() + "\""), 0);
    ASSERT_TRUE(fs::exists(loaded)) << "a program started beside the library did not load it";
    fs::remove(loaded);
    fs::remove(fs::path(setup) += ".args");

    Installer installer;
    EXPECT_TRUE(installer.RunInstaller(setup.string(), true, kTestRelease));
    EXPECT_EQ(ArgumentsOfCopyRun(setup), (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
    EXPECT_FALSE(fs::exists(loaded));
}

}  // namespace
}  // namespace Velmora::UpdateManager
