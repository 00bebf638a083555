#include "platform/registry_file_posix.h"

#include <locale.h>
#include <wctype.h>

#include <fstream>
#include <system_error>
#include <utility>

namespace Velmora::Platform {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the UTF-8 sequence at text[pos] and moves pos past it. A malformed sequence gives
// the replacement character and moves on by one byte.
char32_t DecodeUtf8(const std::string& text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    std::size_t length = 0;
    char32_t point = 0;
    char32_t lowest = 0;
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
        point -= 0x10000;
        text += static_cast<char16_t>(0xD800 + (point >> 10));
        text += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
}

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

// Surrogate units that do not form a pair become the replacement character.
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

// Windows compares names by upper-casing each UTF-16 unit; the UTF-8 C locale knows the
// Unicode case mappings. Without it only ASCII letters are folded.
char16_t UpperUnit(char16_t unit) {
    if (unit < 0x80) return (unit >= 'a' && unit <= 'z') ? static_cast<char16_t>(unit - 32) : unit;
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode == locale_t{} || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
    const wint_t upper = towupper_l(unit, unicode);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

std::u16string Folded(std::u16string name) {
    for (char16_t& unit : name) unit = UpperUnit(unit);
    return name;
}

std::u16string FoldedUtf8(const std::string& name) {
    std::u16string units;
    for (std::size_t pos = 0; pos < name.size();) AppendUtf16(units, DecodeUtf8(name, pos));
    return Folded(std::move(units));
}

int DigitValue(char c, int base) {
    int value = base;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Reads the escape whose letter is at line[pos] into text; returns the position after it.
std::size_t ReadEscape(const std::string& line, std::size_t pos, std::u16string& text) {
    const char letter = line[pos];
    const bool hex = letter == 'x';
    const int base = hex ? 16 : 8;
    const std::size_t first = hex ? pos + 1 : pos;
    const std::size_t maxDigits = hex ? 4 : 3;
    std::size_t end = first;
    char16_t unit = 0;
    while (end < line.size() && end - first < maxDigits && DigitValue(line[end], base) >= 0) {
        unit = static_cast<char16_t>(unit * base + DigitValue(line[end++], base));
    }
    if (end > first) {
        text += unit;
        return end;
    }
    static const std::string letters = "abtnvfre";
    static const std::u16string controls = u"\a\b\t\n\v\f\r\x1B";
    const std::size_t control = letters.find(letter);
    if (control != std::string::npos) {
        text += controls[control];
        return pos + 1;
    }
    // Any other character stands for itself: \\, \", \] and the like.
    AppendUtf16(text, DecodeUtf8(line, pos));
    return pos;
}

// Reads the escaped text from line[pos] up to the unescaped `close`. Gives the text and the
// position just after `close`; nothing when the line ends first.
std::optional<std::pair<std::u16string, std::size_t>> ReadDelimited(const std::string& line,
                                                                    std::size_t pos, char close) {
    std::u16string text;
    while (pos < line.size()) {
        if (line[pos] == close) return std::make_pair(text, pos + 1);
        if (line[pos] == '\\') {
            if (++pos == line.size()) break;
            pos = ReadEscape(line, pos, text);
        } else {
            AppendUtf16(text, DecodeUtf8(line, pos));
        }
    }
    return std::nullopt;
}

bool ReadLine(std::ifstream& stream, std::string& line) {
    if (!std::getline(stream, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Opens the file and reads past its first line; false when it is no registry file.
bool OpenRegistryFile(const std::filesystem::path& file, std::ifstream& stream) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    stream.open(file, std::ios::binary);
    std::string line;
    return stream && ReadLine(stream, line) && line == "WINE REGISTRY Version 2";
}

// The name of the value that a line defines and the position after its "="; nothing for lines
// that define no value (comments, "#time=", continuations of long hex data).
std::optional<std::pair<std::u16string, std::size_t>> ValueName(const std::string& line) {
    std::optional<std::pair<std::u16string, std::size_t>> name;
    if (!line.empty() && line[0] == '@') name = std::make_pair(std::u16string(), std::size_t{1});
    if (!line.empty() && line[0] == '"') name = ReadDelimited(line, 1, '"');
    if (!name || name->second >= line.size() || line[name->second] != '=') return std::nullopt;
    ++name->second;
    return name;
}

}  // namespace

std::optional<std::string> ReadRegistryFileString(const std::filesystem::path& file,
                                                  const std::string& keyPath,
                                                  const std::string& valueName) {
    std::ifstream stream;
    if (!OpenRegistryFile(file, stream)) return std::nullopt;
    const std::u16string wantedKey = FoldedUtf8(keyPath);
    const std::u16string wantedValue = FoldedUtf8(valueName);
    bool inWantedKey = false;
    std::optional<std::string> found;
    std::string line;
    while (ReadLine(stream, line)) {
        if (!line.empty() && line[0] == '[') {
            const auto key = ReadDelimited(line, 1, ']');
            inWantedKey = key && Folded(key->first) == wantedKey;
            continue;
        }
        if (!inWantedKey) continue;
        const auto name = ValueName(line);
        if (!name || Folded(name->first) != wantedValue) continue;
        // As when the file is loaded, a later line for the same value replaces an earlier one.
        found.reset();
        if (name->second == line.size() || line[name->second] != '"') continue;
        const auto text = ReadDelimited(line, name->second + 1, '"');
        if (text) found = Utf16ToUtf8(text->first);
    }
    return found;
}

bool IsWin32RegistryFile(const std::filesystem::path& file) {
    std::ifstream stream;
    if (!OpenRegistryFile(file, stream)) return false;
    std::string line;
    while (ReadLine(stream, line) && (line.empty() || line[0] != '[')) {
        if (line == "#arch=win32") return true;
    }
    return false;
}

}  // namespace Velmora::Platform
