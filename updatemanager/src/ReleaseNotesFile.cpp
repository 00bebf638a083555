/*
 * Checks text for strict UTF-8 and turns release notes into a small styled HTML file on disk.
 * WriteReleaseNotesFile does not validate its input, so a caller that wants bad text refused must
 * call RequireUtf8 first. The writer settles the folder, opens the file, writes the style header
 * and the straightened text, and hands back a URL. RequireUtf8 reports by exception, whereas the
 * writer answers a missing parent folder, a failed open or a file-system error with an empty URL.
 */
#include "updatemanager/src/ReleaseNotesFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/CLog.h"
#include "foundation/PathText.h"
#include "platform/text/utf8_path.h"

namespace Velmora::UpdateManager {

namespace {

namespace fs = std::filesystem;

// On Windows preferred_separator is a wchar_t; it is narrowed so that it can join the UTF-8
// strings below.
constexpr char nativeSeparator = static_cast<char>(fs::path::preferred_separator);

const char* const styleHeader =
    "<style type=\"text/css\"> \n"
    "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
    "li{font-size:18px;} \n"
    "h3{font-size:20px;}\n"
    "html{background-color:#f7f7f7;}\n"
    "p{font-size:18px;}\n"
    "</style>";

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Rejects what a strict UTF-8 decoder rejects: stray continuation bytes, overlong forms,
// surrogates, code points above U+10FFFF and sequences cut short.
bool IsValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Four lead bytes narrow the range of the second byte: E0 80 and F0 80 would be overlong
        // forms, ED A0 would start the surrogate U+D800, and F4 90 would give U+110000.
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) secondLow = 0xA0;
            if (lead == 0xED) secondHigh = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) secondLow = 0x90;
            if (lead == 0xF4) secondHigh = 0x8F;
        } else {
            return false;
        }
        // A text ending in E2 82 leaves 2 bytes where 3 are needed, and must fail before the bytes
        // after the lead are read.
        if (text.size() - i < length) return false;
        if (length > 1) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (second < secondLow || second > secondHigh) return false;
            for (std::size_t k = 2; k < length; ++k) {
                if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return false;
            }
        }
        i += length;
    }
    return true;
}

// Left and right double quotation marks become '"', left and right single ones '\''.
std::string StraightenQuotes(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The four marks share the bytes E2 80 and differ in the third. Adding 2 here and 1 in the
        // loop skips the whole mark, so E2 80 9C becomes one plain quote; other characters with
        // this prefix are copied byte by byte.
        if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size()) {
            const char last = text[i + 2];
            if (last == '\x9C' || last == '\x9D') {
                result += '"';
                i += 2;
                continue;
            }
            if (last == '\x98' || last == '\x99') {
                result += '\'';
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

void LogFileSystemError(const fs::filesystem_error& error, const std::string& destDir) {
    CLog* log = CLog::Instance();
    if (log->IsEnabled(4, "description")) {
        std::ostringstream message;
        message << "Velmora::UpdateManager::ProductDescription::AddResourceServerInfo"
                << error.what() << "\n[LOG] ## dest_dir = " << destDir;
        log->Write(4, message, "description");
    }
}

}  // namespace

void RequireUtf8(const std::string& text) {
    if (!IsValidUtf8(text)) throw std::range_error("release notes are not valid UTF-8");
}

std::string WriteReleaseNotesFile(const std::string& destDir, const std::string& productType,
                                  const std::string& productId, const std::string& html) {
    try {
        // The temp folder belongs inside an existing resources folder; no folder tree is made.
        if (!fs::exists(Platform::PathFromUtf8(GetParentFolder(destDir)))) return {};
        const fs::path folder = Platform::PathFromUtf8(destDir);
        // create_directory makes one level only. These calls take no error_code, so a failure
        // throws and ends in the catch below.
        if (!fs::exists(folder)) fs::create_directory(folder);
        const fs::path path = Platform::PathFromUtf8(destDir + nativeSeparator + productType + "_" +
                                                     productId + ".html");
        std::ofstream file(path, std::ios::out | std::ios::trunc);
        // A failed open sets the stream's state instead of throwing, so this path returns without
        // a log line.
        if (!file) return {};
        file << styleHeader << "\n\n" << StraightenQuotes(html);
        return "file://" + Platform::PathToUtf8(fs::absolute(path));
    } catch (const fs::filesystem_error& error) {
        LogFileSystemError(error, destDir);
        return {};
    }
}

}  // namespace Velmora::UpdateManager
