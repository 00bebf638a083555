#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <filesystem>
#include <string>

namespace Velmora::UpdateManager {

// Limits on the JSON read from disk or from the resources server. The reader's tree takes about
// 150 times the text's size and the reader recurses once per level, so a hostile document could
// otherwise exhaust the memory or the stack; the documents meant here are a few kilobytes deep
// in a handful of levels.
constexpr std::size_t maxJsonBytes = 1024 * 1024;
constexpr int maxJsonNesting = 256;

// Reads the JSON document in file. Every value becomes text; objects and arrays have empty text.
// Throws boost::property_tree::json_parser_error, naming the file, when the file cannot be read
// or is not a regular file, is larger than maxJsonBytes, nests arrays and objects deeper
// than maxJsonNesting levels, or is no valid JSON.
boost::property_tree::ptree ReadJsonFile(const std::filesystem::path& file);

// Parses text, which its caller has already bounded to maxJsonBytes, the same way. The errors
// name source, which may be empty for text that has no file.
boost::property_tree::ptree ParseJsonText(const std::string& text, const std::string& source);

// The first member named exactly name (a "." is part of the name, not a path), or null.
const boost::property_tree::ptree* FindMember(const boost::property_tree::ptree& object,
                                              const std::string& name);

// The same, but throws NoSuchMember(name) when there is none.
const boost::property_tree::ptree& GetMember(const boost::property_tree::ptree& object,
                                             const std::string& name);

// The reader's error for a missing member: "No such node (name)".
boost::property_tree::ptree_bad_path NoSuchMember(const std::string& name);

}  // namespace Velmora::UpdateManager
