/*
 * Turns a registry value into a file path and reads the version from that file. The constructor
 * splits the key once; FindVersion then picks the root by name, queries the value, appends the
 * sub-folder and file name, and checks the file before reading its version. A step that fails ends
 * the search with false, and targetExists turns true only when the file itself is there.
 */
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "foundation/CLog.h"
#include "foundation/ModuleInfo.h"
#include "platform/system/registry.h"
#include "platform/text/utf8_path.h"
#include "updatemanager/src/scanner/NativeSeparators.h"

namespace Velmora::UpdateManager {

namespace {

using Platform::RegistryRoot;
using Platform::RegistryView;

// Only text is raised to upper case, so start must already be upper case. The cast keeps bytes
// above 127 from reaching toupper as negative values, which would be undefined behaviour.
bool StartsWithIgnoringCase(const std::string& text, const std::string& start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != start[i]) return false;
    }
    return true;
}

std::optional<RegistryRoot> RootOf(const std::string& keyPath) {
    if (StartsWithIgnoringCase(keyPath, "HKEY_CURRENT_USER")) return RegistryRoot::CurrentUser;
    if (StartsWithIgnoringCase(keyPath, "HKEY_LOCAL_MACHINE")) return RegistryRoot::LocalMachine;
    if (StartsWithIgnoringCase(keyPath, "HKEY_CLASSES_ROOT")) return RegistryRoot::ClassesRoot;
    return std::nullopt;
}

}  // namespace

RegKeyVersionFinder::RegKeyVersionFinder(const std::string& key, const std::string& fileName,
                                         const std::string& subFolder)
    : keyPath(key), valueName(key), fileName(fileName), subFolder(subFolder) {
    // For example, HKEY_LOCAL_MACHINE\SOFTWARE\App/InstallDir gives keyPath
    // HKEY_LOCAL_MACHINE\SOFTWARE\App and valueName InstallDir.
    const std::size_t separator = key.find_last_of("/\\");
    if (separator != std::string::npos) {
        keyPath = key.substr(0, separator);
        valueName = key.substr(separator + 1);
    }
}

bool RegKeyVersionFinder::FindVersion(std::string& version, bool& targetExists) const {
    targetExists = false;
    CLog* log = CLog::Instance();
    const std::optional<RegistryRoot> root = RootOf(keyPath);
    if (!root) {
        if (log->IsEnabled(4, "external")) {
            std::ostringstream message;
            message << "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "
                       "HKEY_CLASSES_ROOT}\n The registrykey could not be resolved.";
            log->Write(4, message, "external");
        }
        return false;
    }
    // Only "\" separates the root from the rest, as the registry itself knows no "/".
    const std::size_t backslash = keyPath.find('\\');
    const std::string subKey =
        backslash == std::string::npos ? keyPath : keyPath.substr(backslash + 1);
    std::optional<std::string> folder =
        Platform::QueryStringValue(*root, subKey, valueName, RegistryView::Bits64);
    // Only an absent value leads to the second view; an empty one in the 64-bit view ends the
    // search below.
    if (!folder) {
        folder = Platform::QueryStringValue(*root, subKey, valueName, RegistryView::Default);
    }
    // An empty text would leave a path relative to whatever folder the program runs in.
    if (!folder || folder->empty()) return false;

    // The whole path goes through the mapping, as the rule's parts are matched without regard
    // to case on Windows just as the registry's folder is.
    std::string text = *folder;
    // Folder C:\App with bin and app.exe gives C:\App\bin\app.exe; an empty sub-folder is skipped
    // and adds no separator.
    for (const std::string& part : {subFolder, fileName}) {
        if (!part.empty()) text += nativeSeparator + WithNativeSeparators(part);
    }
    const std::filesystem::path path = Platform::RegistryTextToPath(text);
    std::error_code error;
    // With an error_code, a test that fails counts as not existing instead of throwing.
    targetExists = std::filesystem::exists(path, error);
    // targetExists stays true for a file without a readable version, which lets VersionFinderSet
    // answer "unknown" rather than "not_installed".
    if (!targetExists || !GetFileVersionString(Platform::PathToUtf8(path), version)) return false;
    if (log->IsEnabled(0, "update_manager")) {
        std::ostringstream message;
        message << "RegKeyVersion: Found version " << version << " for item " << keyPath << "/"
                << valueName;
        log->Write(0, message, "update_manager");
    }
    return true;
}

}  // namespace Velmora::UpdateManager
