/*
 * Converts between UTF-8 strings and the UTF-16 that Windows paths hold natively, so no code page
 * is involved.
 */
#include "platform/text/utf8_path.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(Utf8ToWide(text));
}

std::string PathToUtf8(const std::filesystem::path& path) { return WideToUtf8(path.native()); }

std::string GenericPathToUtf8(const std::filesystem::path& path) {
    return WideToUtf8(path.generic_wstring());
}

}  // namespace Velmora::Platform
