/*
 * Turns a Windows error code into UTF-8 text and recognises the codes for a file in use and a
 * declined request.
 */
#include "platform/system/system_error.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

SystemError DescribeSystemError(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast. No insert
    // arguments are passed, so placeholders such as %1 must stay as they are.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? WideToUtf8(std::wstring(buffer, length)) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    // The system's texts end with a line break.
    text.erase(text.find_last_not_of(" \r\n") + 1);
    // Blank text is empty by now too: npos + 1 wraps to 0, so erase removed it all.
    if (text.empty()) text = "no text for this code";
    return {code, text};
}

bool IsHeldByAnotherProgram(const SystemError& error) {
    return error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_LOCK_VIOLATION;
}

bool IsDeclinedByUser(const SystemError& error) { return error.code == ERROR_CANCELLED; }

}  // namespace Velmora::Platform
