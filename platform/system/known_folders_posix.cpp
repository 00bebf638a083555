/*
 * Finds folders by role from environment variables, the user's XDG settings and fixed system
 * paths. KnownFolder picks the source for each kind and trims the path it gets. The per-user kinds
 * fall back on HomeFolder, so they give nothing when no home is known and no absolute XDG base
 * variable replaces it. No step checks that the resulting folder exists.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/system/known_folders.h"

namespace Velmora::Platform {

namespace {

// An empty HOME counts as unset, and the account database is asked only then.
std::optional<std::filesystem::path> HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home);
    const passwd* account = getpwuid(getuid());
    if (account != nullptr && account->pw_dir != nullptr && *account->pw_dir != '\0') {
        return std::filesystem::path(account->pw_dir);
    }
    return std::nullopt;
}

std::filesystem::path UserDirsFile(const std::filesystem::path& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, since it would make the result depend on the current directory.
    if (configHome != nullptr && *configHome == '/') {
        return std::filesystem::path(configHome) / "user-dirs.dirs";
    }
    return home / ".config" / "user-dirs.dirs";
}

// Reads one entry of user-dirs.dirs, a shell fragment of lines such as
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
// whose values are either absolute or start with $HOME/. The file is never executed.
std::optional<std::filesystem::path> ReadUserDir(const std::filesystem::path& home,
                                                 const std::string& name) {
    std::ifstream file(UserDirsFile(home));
    std::string line;
    std::optional<std::filesystem::path> found;
    // The loop runs on after a match, so the last usable entry wins, as it would if a shell ran
    // the file. A missing file yields no lines and thus nothing.
    while (std::getline(file, line)) {
        const std::string prefix = name + "=\"";
        // The name must stand at the very start of the line with the quote right after "=", so
        // comments and indented or unquoted entries are passed over.
        if (line.rfind(prefix, 0) != 0) continue;
        std::string unescaped;
        bool closed = false;
        for (std::size_t i = prefix.size(); i < line.size() && !closed; ++i) {
            if (line[i] == '"') {
                closed = true;
            } else {
                // A backslash makes the next character literal, so \" adds a quote to the value
                // instead of ending it.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                unescaped += line[i];
            }
        }
        if (!closed) continue;
        if (unescaped.rfind("$HOME", 0) == 0) {
            const std::string rest = unescaped.substr(5);
            // Another variable that merely begins with the same letters, such as "$HOMES/x",
            // leaves "S/x" here and is skipped.
            if (!rest.empty() && rest[0] != '/') continue;
            // The slash is dropped because joining "/Downloads" to the home would give
            // "/Downloads" alone. With the home "/home/u", "$HOME/Downloads" becomes
            // "/home/u/Downloads".
            found = rest.empty() ? home : home / rest.substr(1);
        } else if (!unescaped.empty() && unescaped[0] == '/') {
            found = std::filesystem::path(unescaped);
        }
    }
    return found;
}

std::optional<std::filesystem::path> UserFolder(const std::string& xdgName,
                                                const std::string& fallbackName) {
    const std::optional<std::filesystem::path> home = HomeFolder();
    if (!home) return std::nullopt;
    // The home is needed even when the entry is absolute, because the settings file may lie
    // beneath it.
    if (auto configured = ReadUserDir(*home, xdgName)) return configured;
    return *home / fallbackName;
}

// An XDG base folder: the variable when it holds an absolute path, else its default in $HOME.
std::optional<std::filesystem::path> BaseFolder(const char* variable, const char* fallback) {
    const char* configured = std::getenv(variable);
    if (configured != nullptr && *configured == '/') return std::filesystem::path(configured);
    const std::optional<std::filesystem::path> home = HomeFolder();
    if (!home) return std::nullopt;
    return *home / ".local" / fallback;
}

}  // namespace

std::optional<std::filesystem::path> KnownFolder(KnownFolderKind kind) {
    std::optional<std::filesystem::path> folder;
    switch (kind) {
        case KnownFolderKind::ProgramData:
            folder = "/var/lib";
            break;
        case KnownFolderKind::ProgramFilesX86:
        case KnownFolderKind::ProgramFilesX64:
            folder = "/opt";
            break;
        case KnownFolderKind::Desktop:
            folder = UserFolder("XDG_DESKTOP_DIR", "Desktop");
            break;
        case KnownFolderKind::Downloads:
            folder = UserFolder("XDG_DOWNLOAD_DIR", "Downloads");
            break;
        case KnownFolderKind::Documents:
            folder = UserFolder("XDG_DOCUMENTS_DIR", "Documents");
            break;
        case KnownFolderKind::UserProfile:
            folder = HomeFolder();
            break;
        case KnownFolderKind::LocalAppData:
            folder = BaseFolder("XDG_DATA_HOME", "share");
            break;
        case KnownFolderKind::LocalState:
            folder = BaseFolder("XDG_STATE_HOME", "state");
            break;
    }
    if (!folder) return folder;
    // Variables and settings may end in slashes: "/home/u/" becomes "/home/u", while the root "/"
    // keeps its only character.
    std::string text = folder->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text);
}

std::optional<std::filesystem::path> SystemDriveRoot() {
    const char* drive = std::getenv("SystemDrive");
    if (drive != nullptr && *drive != '\0') return std::filesystem::path(std::string(drive) + "/");
    return std::filesystem::path("/");
}

}  // namespace Velmora::Platform
