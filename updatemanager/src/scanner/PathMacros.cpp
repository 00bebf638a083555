/*
 * Turns the folder macros of definition files into real paths by handing ReplaceBracketedWords a
 * lookup from word to system folder.
 */
#include "updatemanager/src/scanner/PathMacros.h"

#include <optional>

#include "foundation/SystemFolders.h"
#include "updatemanager/src/scanner/BracketedWords.h"

namespace Velmora::UpdateManager {

namespace {

std::optional<std::string> SystemFolderOf(int kind) {
    std::string folder;
    if (!GetSystemFolder(kind, folder)) return std::nullopt;
    return folder;
}

std::optional<std::string> MacroFolder(const std::string& word) {
    if (word == "pf86") return SystemFolderOf(ProgramFilesX86);
    if (word == "pf64") {
        // A 32-bit program on Windows is not told the 64-bit folder; it sits on the system drive.
        if (auto folder = SystemFolderOf(ProgramFilesX64)) return folder;
        // Joined without a separator, so the root has to end in one itself.
        if (auto root = SystemFolderOf(SystemDriveRoot)) return *root + "Program Files";
        return std::nullopt;
    }
    if (word == "data") return SystemFolderOf(ProgramData);
    if (word == "user") return SystemFolderOf(UserProfile);
    // Giving nothing for an unknown word leaves it in the text, which lets ExpandProductFields
    // fill in words such as <name> afterwards.
    return std::nullopt;
}

}  // namespace

std::string ExpandPathMacros(const std::string& text) {
    return ReplaceBracketedWords(text, MacroFolder);
}

}  // namespace Velmora::UpdateManager
