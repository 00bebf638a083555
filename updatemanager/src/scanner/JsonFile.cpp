/*
 * Loads JSON into property trees and looks up members by their exact name. A file is read in
 * bounded pieces, its text is checked for nesting, and only then does Boost's recursive parser
 * run. Failures leave as json_parser_error or, for a missing member, ptree_bad_path; both derive
 * from ptree_error, so callers can catch them together.
 */
#include "updatemanager/src/scanner/JsonFile.h"

#include <boost/property_tree/json_parser.hpp>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/text/utf8_path.h"

namespace Velmora::UpdateManager {

namespace {

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;

// Throws when arrays and objects nest too deep, before the recursive reader sees them.
void CheckNesting(const std::string& text, const std::string& source) {
    // Brackets count only outside strings: {"a":"[["} reaches depth 1, not 3.
    int depth = 0;
    unsigned long line = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\n') ++line;
        if (inString) {
            if (escaped) {
                // The character after a backslash is passed over, so an escaped quote does not end
                // the string and "\\" does not escape the quote behind it.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonNesting) {
                throw json_parser_error(
                    "nested deeper than " + std::to_string(maxJsonNesting) + " levels", source,
                    line);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket is left for the parser to report; depth stays at zero, so
            // leading closers cannot buy extra levels.
            --depth;
        }
    }
}

}  // namespace

ptree ReadJsonFile(const std::filesystem::path& file) {
    std::error_code error;
    std::ifstream stream;
    // A directory or a failed lookup leaves the stream closed and ends in the same error as a file
    // that cannot be opened.
    if (std::filesystem::is_regular_file(file, error)) stream.open(file, std::ios::binary);
    if (!stream.is_open())
        throw json_parser_error("cannot open file", Platform::PathToUtf8(file), 0);
    std::string text;
    char buffer[8192];
    // The last, shorter piece makes read fail although it delivered bytes, so gcount decides as
    // well: 10000 bytes arrive as 8192 and then 1808.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
        // Checked after each piece, so the text never grows more than one buffer past the limit.
        if (text.size() > maxJsonBytes) {
            throw json_parser_error("file larger than " + std::to_string(maxJsonBytes) + " bytes",
                                    Platform::PathToUtf8(file), 0);
        }
    }
    if (stream.bad()) throw json_parser_error("cannot read file", Platform::PathToUtf8(file), 0);
    return ParseJsonText(text, Platform::PathToUtf8(file));
}

ptree ParseJsonText(const std::string& text, const std::string& source) {
    CheckNesting(text, source);
    std::istringstream input(text);
    ptree tree;
    try {
        boost::property_tree::read_json(input, tree);
    } catch (const json_parser_error& parseError) {
        // The parser sees only a stream and cannot name the file, so the error is rebuilt with
        // source, keeping its message and line.
        throw json_parser_error(parseError.message(), source, parseError.line());
    }
    return tree;
}

const ptree* FindMember(const ptree& object, const std::string& name) {
    const auto member = object.find(name);
    return member == object.not_found() ? nullptr : &member->second;
}

const ptree& GetMember(const ptree& object, const std::string& name) {
    const ptree* member = FindMember(object, name);
    if (member == nullptr) throw NoSuchMember(name);
    return *member;
}

boost::property_tree::ptree_bad_path NoSuchMember(const std::string& name) {
    // The null character as path separator keeps a name such as "a.b" whole instead of splitting
    // it at the dot.
    return boost::property_tree::ptree_bad_path("No such node", ptree::path_type(name, '\0'));
}

}  // namespace Velmora::UpdateManager
