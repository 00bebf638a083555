/*
 * Has Windows split this process's own command line and converts each word to UTF-8.
 */
#include "platform/processes/command_line.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace Velmora::Platform {

std::vector<std::string> ProcessArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return arguments;
    for (int index = 0; index < count; ++index) arguments.push_back(WideToUtf8(words[index]));
    // The array and its strings are one allocation, so this single call, after the last
    // conversion, frees both.
    LocalFree(words);
    return arguments;
}

}  // namespace Velmora::Platform
