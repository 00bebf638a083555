#include "platform/system/registry_file_posix.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "platform/text/windows_text_posix.h"

namespace Velmora::Platform {

namespace {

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

// The largest value data read, as much as the Windows query's buffer holds.
constexpr std::size_t maxValueBytes = 4096;

// The bytes of hex data ("45,00,63,00") from line[pos] on, continued on the next lines while a
// line ends in "\"; nothing when the data is malformed or longer than maxValueBytes.
std::optional<std::string> ReadHexData(std::ifstream& stream, std::string line, std::size_t pos) {
    std::string bytes;
    for (;;) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos == line.size()) return bytes;
        if (line[pos] == '\\' && pos + 1 == line.size()) {
            if (!ReadLine(stream, line)) return std::nullopt;
            pos = 0;
            continue;
        }
        if (line.size() - pos < 2 || bytes.size() == maxValueBytes) return std::nullopt;
        const int high = DigitValue(line[pos], 16);
        const int low = DigitValue(line[pos + 1], 16);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        pos += 2;
        if (pos < line.size() && line[pos] == ',') ++pos;
    }
}

// The text of a plain string whose data starts at line[pos]: either quoted, or "hex(1):" with
// the UTF-16LE bytes, as Wine saves a string that lacks its terminating NUL. Nothing for data of
// another type, malformed data or more than maxValueBytes of data. A last odd byte is no whole
// character and is left out.
std::optional<std::string> ReadStringData(std::ifstream& stream, const std::string& line,
                                          std::size_t pos) {
    if (pos < line.size() && line[pos] == '"') {
        const auto text = ReadDelimited(line, pos + 1, '"');
        // The data holds the text and its terminator.
        if (!text || (text->first.size() + 1) * 2 > maxValueBytes) return std::nullopt;
        return Utf16ToUtf8(text->first);
    }
    static const std::string hexString = "hex(1):";
    if (line.compare(pos, hexString.size(), hexString) != 0) return std::nullopt;
    const std::optional<std::string> bytes = ReadHexData(stream, line, pos + hexString.size());
    if (!bytes) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                       static_cast<unsigned char>((*bytes)[i + 1]) << 8);
    }
    return Utf16ToUtf8(units);
}

}  // namespace

std::optional<RegistryFileValue> ReadRegistryFileValue(const std::filesystem::path& file,
                                                       const std::string& keyPath,
                                                       const std::string& valueName) {
    std::ifstream stream;
    if (!OpenRegistryFile(file, stream)) return std::nullopt;
    const std::u16string wantedKey = UpperCasedUtf8(keyPath);
    const std::u16string wantedValue = UpperCasedUtf8(valueName);
    bool inWantedKey = false;
    std::optional<RegistryFileValue> found;
    std::string line;
    while (ReadLine(stream, line)) {
        if (!line.empty() && line[0] == '[') {
            const auto key = ReadDelimited(line, 1, ']');
            inWantedKey = key && UpperCased(key->first) == wantedKey;
            continue;
        }
        if (!inWantedKey) continue;
        const auto name = ValueName(line);
        if (!name || UpperCased(name->first) != wantedValue) continue;
        // As when the file is loaded, a later line for the same value replaces an earlier one.
        found = RegistryFileValue{ReadStringData(stream, line, name->second)};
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
