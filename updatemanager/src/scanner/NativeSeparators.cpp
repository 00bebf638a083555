/*
 * Rewrites both kinds of slash to the platform's separator, one character for one, so the length
 * never changes.
 */
#include "updatemanager/src/scanner/NativeSeparators.h"

namespace Velmora::UpdateManager {

std::string WithNativeSeparators(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/' || c == '\\') c = nativeSeparator;
    }
    return native;
}

}  // namespace Velmora::UpdateManager
