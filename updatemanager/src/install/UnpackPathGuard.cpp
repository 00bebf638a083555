/*
 * Judges where an archive entry may land, in two stages that share no state. The name test looks
 * only at the text of an entry name, so it can run before anything exists on disk. The way test
 * walks the path below the destination part by part and asks the disk about each, so its answer
 * holds only for the moment of the call.
 */
#include "updatemanager/src/install/UnpackPathGuard.h"

#include <cctype>
#include <iterator>

#include "platform/files/file_links.h"
#include "platform/text/utf8_path.h"

namespace Velmora::UpdateManager {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDriveLetter(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool HasParentStep(const std::string& name) {
    std::size_t partStart = 0;
    // Runs one past the end so that the last part is tested too. In "a/../b" the part from 2 to 4
    // equals ".."; "a..b" is one whole part and passes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i])) continue;
        if (name.compare(partStart, i - partStart, "..") == 0) return true;
        partStart = i + 1;
    }
    return false;
}

// The decompressor's path parser reads a leading "~" step as the home folder.
bool StartsAtHome(const std::string& name) {
    return name[0] == '~' && (name.size() == 1 || IsSeparator(name[1]));
}

}  // namespace

bool IsPlainRelativeName(const std::string& entryName) {
    // The empty test comes first because the later ones read the first character.
    return !entryName.empty() && !IsSeparator(entryName[0]) && !StartsAtHome(entryName) &&
           !HasDriveLetter(entryName) && !HasParentStep(entryName);
}

std::optional<std::string> BlockedWay(const fs::path& destination, const fs::path& relative) {
    fs::path current = destination;
    fs::path shown;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        // A trailing separator yields an empty last part, which names nothing new.
        if (part->empty() || *part == ".") continue;
        current /= *part;
        shown /= *part;
        const std::string name = "\"" + Platform::GenericPathToUtf8(shown) + "\"";
        const Platform::LinkCheck check = Platform::CheckForLink(current);
        switch (check.kind) {
            case Platform::PathLink::missing:
                return std::nullopt;
            case Platform::PathLink::unknown:
                return name + " cannot be checked for links: " + Platform::ErrorText(check.error);
            case Platform::PathLink::link:
                return name + " is a link or reparse point, never written through";
            case Platform::PathLink::plain:
                break;
        }
        std::error_code error;
        // Only a part with more after it must be a folder: for "bin/tool", a file at "bin" blocks
        // the way, a file at "bin/tool" does not.
        if (std::next(part) != relative.end() && !fs::is_directory(current, error)) {
            return name + " is not a folder";
        }
    }
    return std::nullopt;
}

}  // namespace Velmora::UpdateManager
