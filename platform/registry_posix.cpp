/*
 * Answers registry queries from the text files of a Wine prefix and turns Windows paths into paths
 * of the host. A query picks the file by its root, adapts the key to the wanted view, has
 * ReadRegistryFileString search for it and then limits the text. Both public functions look up the
 * prefix anew on each call and keep nothing between calls.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/registry_file_posix.h"

namespace Velmora::Platform {

namespace {

// The largest text a lookup gives, terminator included, as the Windows query's buffer allows.
constexpr std::size_t maxTextBytes = 2048;

std::optional<std::filesystem::path> WinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0') return std::filesystem::path(prefix);
    const std::optional<std::filesystem::path> home = KnownFolder(KnownFolderKind::UserProfile);
    if (!home) return std::nullopt;
    return *home / ".wine";
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(start[i]))) {
            return false;
        }
    }
    return true;
}

// The key that a 32-bit program reads in place of keyPath on a 64-bit system.
std::string Redirected32(const std::string& keyPath) {
    // The longer parent must come first, since "Software\Classes\X" also starts with "Software\".
    // It becomes "Software\Classes\Wow6432Node\X"; the other order would give
    // "Software\Wow6432Node\Classes\X".
    static const std::string redirectedParents[] = {"Software\\Classes\\", "Software\\"};
    for (const std::string& parent : redirectedParents) {
        if (StartsWithIgnoringCase(keyPath, parent)) {
            return keyPath.substr(0, parent.size()) + "Wow6432Node\\" +
                   keyPath.substr(parent.size());
        }
    }
    return keyPath;
}

}  // namespace

std::optional<std::string> QueryStringValue(RegistryRoot root, const std::string& subKey,
                                            const std::string& valueName, RegistryView view) {
    const std::optional<std::filesystem::path> prefix = WinePrefix();
    if (!prefix) return std::nullopt;
    std::filesystem::path file = *prefix / "user.reg";
    std::string keyPath = subKey;
    if (root != RegistryRoot::CurrentUser) {
        file = *prefix / "system.reg";
        // This has to happen before the redirection, which recognises class keys by this very
        // parent.
        if (root == RegistryRoot::ClassesRoot) keyPath = "Software\\Classes\\" + subKey;
        if (view == RegistryView::Default && !IsWin32RegistryFile(file)) {
            keyPath = Redirected32(keyPath);
        }
    }
    std::optional<std::string> text = ReadRegistryFileString(file, keyPath, valueName);
    if (!text) return std::nullopt;
    if (text->size() >= maxTextBytes) return std::nullopt;
    // Without a NUL, find gives npos, and erase would throw for it; the minimum makes it the end
    // of the text, so nothing is cut.
    text->erase(std::min(text->find('\0'), text->size()));
    return text;
}

std::filesystem::path RegistryTextToPath(const std::string& text) {
    const bool driveLetter =
        text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
    const std::optional<std::filesystem::path> prefix = WinePrefix();
    if (!driveLetter || !prefix) return text;
    // Wine names its drive links in lower case: dosdevices/c: -> ../drive_c.
    const std::string driveName = {
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0]))), ':'};
    const std::filesystem::path drive = *prefix / "dosdevices" / driveName;
    std::error_code error;
    if (!std::filesystem::exists(drive, error)) return text;
    std::string rest = text.substr(2);
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    // Leading slashes must go, because joining an absolute path would discard the drive.
    // "C:\Games\X" leaves "/Games/X" and gives dosdevices/c:/Games/X; "C:\" leaves no name and
    // gives the drive itself.
    const std::size_t start = rest.find_first_not_of('/');
    return start == std::string::npos ? drive : drive / rest.substr(start);
}

}  // namespace Velmora::Platform
