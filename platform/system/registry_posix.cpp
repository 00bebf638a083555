#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/system/known_folders.h"
#include "platform/system/registry.h"
#include "platform/system/registry_file_posix.h"
#include "platform/text/windows_text_posix.h"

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
    static const std::string redirectedParents[] = {"Software\\Classes\\", "Software\\"};
    for (const std::string& parent : redirectedParents) {
        if (StartsWithIgnoringCase(keyPath, parent)) {
            return keyPath.substr(0, parent.size()) + "Wow6432Node\\" +
                   keyPath.substr(parent.size());
        }
    }
    return keyPath;
}

// The entry of folder that Windows would open for name: the entry of that very name, else the
// one entry whose name differs from it only in letter case; nothing when there is no such
// entry or there are several. Lists the folder at most once.
std::optional<std::string> NameInFolder(const std::filesystem::path& folder,
                                        const std::string& name) {
    std::error_code error;
    if (std::filesystem::symlink_status(folder / name, error).type() !=
        std::filesystem::file_type::not_found) {
        return error ? std::nullopt : std::optional<std::string>(name);
    }
    const std::u16string wanted = UpperCasedUtf8(name);
    std::optional<std::string> found;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string entryName = entry->path().filename().string();
        if (UpperCasedUtf8(entryName) != wanted) continue;
        if (found) return std::nullopt;
        found = entryName;
    }
    if (error) return std::nullopt;
    return found;
}

}  // namespace

std::optional<std::string> QueryStringValue(RegistryRoot root, const std::string& subKey,
                                            const std::string& valueName, RegistryView view) {
    const std::optional<std::filesystem::path> prefix = WinePrefix();
    if (!prefix) return std::nullopt;
    const std::filesystem::path machine = *prefix / "system.reg";
    const std::filesystem::path user = *prefix / "user.reg";
    const bool redirected = view == RegistryView::Default && !IsWin32RegistryFile(machine);
    std::optional<RegistryFileValue> value;
    if (root == RegistryRoot::CurrentUser) {
        value = ReadRegistryFileValue(user, subKey, valueName);
    } else if (root == RegistryRoot::LocalMachine) {
        value =
            ReadRegistryFileValue(machine, redirected ? Redirected32(subKey) : subKey, valueName);
    } else {
        // The classes root shows the user's classes over the machine's: a value the user's key
        // holds hides the machine's, whatever its type.
        std::string keyPath = "Software\\Classes\\" + subKey;
        if (redirected) keyPath = Redirected32(keyPath);
        value = ReadRegistryFileValue(user, keyPath, valueName);
        if (!value) value = ReadRegistryFileValue(machine, keyPath, valueName);
    }
    if (!value || !value->text) return std::nullopt;
    std::string text = *value->text;
    text.erase(std::min(text.find('\0'), text.size()));
    if (text.size() >= maxTextBytes) return std::nullopt;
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
    std::filesystem::path path = drive;
    bool resolving = true;
    std::size_t start = 2;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\\/", start), text.size());
        const std::string name = text.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (resolving) {
            const std::optional<std::string> found = NameInFolder(path, name);
            resolving = found.has_value();
            path /= found.value_or(name);
        } else {
            path /= name;
        }
    }
    return path;
}

}  // namespace Velmora::Platform
