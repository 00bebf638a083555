#pragma once

#include <string>

namespace Velmora::Platform {

// Windows speaks UTF-16; the program carries UTF-8. These convert at that edge.
// Any thread; pure functions. Malformed input gives U+FFFD in place of each bad sequence.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace Velmora::Platform
