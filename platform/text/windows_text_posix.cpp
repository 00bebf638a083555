/*
 * Converts between UTF-8 and UTF-16 by code point and folds names to upper case. For a UTF-8 name,
 * DecodeUtf8 takes off one code point and advances the position, AppendUtf16 stores it as one or
 * two units, and UpperCased then folds the units. Utf16ToUtf8 goes the other way, joining
 * surrogate pairs before it encodes them. The one piece of shared state is the locale that
 * UpperUnit creates on first need.
 */
#include "platform/text/windows_text_posix.h"

#include <locale.h>
#include <wctype.h>

#include <utility>

namespace Velmora::Platform {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Does not check the code point; Utf16ToUtf8 has replaced lone surrogates by then. U+00EB splits
// into 3 and 0x2B, giving the bytes C3 AB.
void AppendUtf8(std::string& text, char32_t point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18));
        text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Windows compares names by upper-casing each UTF-16 unit; the UTF-8 C locale knows the
// Unicode case mappings. Without it only ASCII letters are folded.
char16_t UpperUnit(char16_t unit) {
    if (unit < 0x80) return (unit >= 'a' && unit <= 'z') ? static_cast<char16_t>(unit - 32) : unit;
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // Surrogate halves have no case of their own, so letters beyond U+FFFF keep their case.
    if (unicode == locale_t{} || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
    const wint_t upper = towupper_l(unit, unicode);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace

// Needs pos < text.size(). Until the whole sequence is accepted, pos is past the lead byte alone,
// so E2 82 41 gives U+FFFD twice and then "A".
char32_t DecodeUtf8(const std::string& text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    std::size_t length = 0;
    char32_t point = 0;
    char32_t lowest = 0;
    // C0 and C1 could start only overlong forms, and leads above F4 only values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        point = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        point = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        point = lead & 0x07;
        lowest = 0x10000;
    } else {
        return replacementCharacter;
    }
    if (text.size() - pos < length) return replacementCharacter;
    for (std::size_t i = 0; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return replacementCharacter;
        point = (point << 6) | (next & 0x3F);
    }
    // Rejects overlong forms the lead byte lets through: E0 80 AF decodes to 0x2F, below 0x800.
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return replacementCharacter;
    }
    pos += length;
    return point;
}

void AppendUtf16(std::u16string& text, char32_t point) {
    if (point < 0x10000) {
        text += static_cast<char16_t>(point);
    } else {
        // The 20 bits left are split in halves: U+1F600 becomes 0xF600, then D83D DE00.
        point -= 0x10000;
        text += static_cast<char16_t>(0xD800 + (point >> 10));
        text += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = replacementCharacter;
        }
        AppendUtf8(utf8, point);
    }
    return utf8;
}

std::u16string UpperCased(std::u16string name) {
    for (char16_t& unit : name) unit = UpperUnit(unit);
    return name;
}

std::u16string UpperCasedUtf8(const std::string& name) {
    std::u16string units;
    // The loop needs no step of its own, as DecodeUtf8 moves pos by at least one byte.
    for (std::size_t pos = 0; pos < name.size();) AppendUtf16(units, DecodeUtf8(name, pos));
    return UpperCased(std::move(units));
}

}  // namespace Velmora::Platform
