#pragma once

#include <cstddef>
#include <string>

namespace Velmora::Platform {

// Texts as Windows keeps them (UTF-16 units) for the POSIX backends that read Windows data,
// and Windows' way of comparing names. Any thread; pure functions.

// Decodes the UTF-8 sequence at text[pos] and moves pos past it. A malformed sequence gives
// U+FFFD and moves on by one byte.
char32_t DecodeUtf8(const std::string& text, std::size_t& pos);

void AppendUtf16(std::u16string& text, char32_t point);

// Surrogate units that do not form a pair become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// A name in the form Windows compares names in: each UTF-16 unit upper-cased. Two names are
// the same name when their forms are equal.
std::u16string UpperCased(std::u16string name);
std::u16string UpperCasedUtf8(const std::string& name);

}  // namespace Velmora::Platform
