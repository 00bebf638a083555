#include "UserFolders.h"
#include "tests/support/Environment.h"

namespace EngineTests {

using namespace TestSupport;

UserFoldersForTest::UserFoldersForTest(const std::filesystem::path& home) {
    const std::pair<std::string, std::filesystem::path> settings[] = {
        {"HOME", home},
        // Without a user-dirs.dirs of its own, Downloads is $HOME/Downloads.
        {"XDG_CONFIG_HOME", home / ".config"},
        // The record of installed versions, which every completed installation writes.
        {"XDG_STATE_HOME", home / ".local" / "state"},
    };
    for (const auto& [name, value] : settings) {
        saved.emplace_back(name, EnvironmentVariableForTest(name));
        SetEnvironmentVariableForTest(name, value.string());
    }
}

UserFoldersForTest::~UserFoldersForTest() {
    for (const auto& [name, value] : saved) {
        if (value) {
            SetEnvironmentVariableForTest(name, *value);
        } else {
            UnsetEnvironmentVariableForTest(name);
        }
    }
}

}  // namespace EngineTests
