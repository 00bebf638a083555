#include "platform/processes/command_line.h"

namespace Velmora::Platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    const std::size_t end = commandLine.size();
    if (end == 0) return words;

    // The program's path: no escapes, a quote only delimits it.
    std::string program;
    if (commandLine[0] == '"') {
        ++pos;
        while (pos < end && commandLine[pos] != '"') program += commandLine[pos++];
        if (pos < end) ++pos;
    } else {
        while (pos < end && !IsBlank(commandLine[pos])) program += commandLine[pos++];
    }
    words.push_back(program);

    while (true) {
        while (pos < end && IsBlank(commandLine[pos])) ++pos;
        if (pos >= end) break;

        std::string word;
        bool quoted = false;
        while (pos < end && (quoted || !IsBlank(commandLine[pos]))) {
            const char c = commandLine[pos];
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (pos < end && commandLine[pos] == '\\') ++backslashes, ++pos;
                if (pos < end && commandLine[pos] == '"') {
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        word += '"';
                        ++pos;
                    }
                    // An even count leaves the quote to be read as a delimiter below.
                } else {
                    word.append(backslashes, '\\');
                }
            } else if (c == '"') {
                ++pos;
                if (quoted && pos < end && commandLine[pos] == '"') {
                    word += '"';
                    ++pos;
                    quoted = false;
                } else {
                    quoted = !quoted;
                }
            } else {
                word += c;
                ++pos;
            }
        }
        words.push_back(word);
    }
    // A blank first character leaves an empty program word, as on Windows; a text of blanks
    // only has no words at all.
    if (words.size() == 1 && words[0].empty()) words.clear();
    return words;
}

std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote escape it, so they are doubled and the quote escaped.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, backslashes must be doubled to stay backslashes.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

}  // namespace Velmora::Platform
