#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace EngineTests {

// Points the user's own folders (Downloads among them) into `home` for as long as it lives, so
// that the engine downloads into a folder of the test's own. POSIX: the HOME, XDG_CONFIG_HOME
// and XDG_STATE_HOME variables. Windows: the user's Downloads folder setting in the registry.
class UserFoldersForTest {
public:
    explicit UserFoldersForTest(const std::filesystem::path& home);
    ~UserFoldersForTest();
    UserFoldersForTest(const UserFoldersForTest&) = delete;
    UserFoldersForTest& operator=(const UserFoldersForTest&) = delete;

private:
    // Each setting changed, with its value before (nothing when it was not set).
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace EngineTests
