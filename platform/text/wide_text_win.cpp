/*
 * Converts in two passes: a call without an output buffer returns the size needed, then a second
 * fills a string of that size.
 */
#include "platform/text/wide_text_win.h"

#include <climits>

#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

std::wstring Utf8ToWide(const std::string& text) {
    // The system takes lengths as int and treats a length of 0 as an error.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    // With an explicit length no terminator is counted: "Zoë" is 4 bytes in and 3 units out.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
    return wide;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    // For UTF-8 the last two arguments must be null, or the call fails.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace Velmora::Platform
