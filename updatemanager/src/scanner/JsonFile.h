#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <filesystem>
#include <string>

namespace Velmora::UpdateManager {

// Limits on the JSON files read from disk. The reader's tree takes about 150 times the file's
// size and the reader recurses once per level, so a hostile file could otherwise exhaust the
// memory or the stack; the files meant here are a few kilobytes deep in a handful of levels.
constexpr std::size_t maxJsonFileBytes = 1024 * 1024;
constexpr int maxJsonNesting = 256;

// Reads the JSON document in file. Every value becomes text; objects and arrays have empty text.
// Throws boost::property_tree::json_parser_error, naming the file, when the file cannot be read
// or is not a regular file, is larger than maxJsonFileBytes, nests arrays and objects deeper
// than maxJsonNesting levels, or is no valid JSON.
boost::property_tree::ptree ReadJsonFile(const std::filesystem::path& file);

// The first member named exactly name (a "." is part of the name, not a path), or null.
const boost::property_tree::ptree* FindMember(const boost::property_tree::ptree& object,
                                              const std::string& name);

// The same, but throws NoSuchMember(name) when there is none.
const boost::property_tree::ptree& GetMember(const boost::property_tree::ptree& object,
                                             const std::string& name);

// The reader's error for a missing member: "No such node (name)".
boost::property_tree::ptree_bad_path NoSuchMember(const std::string& name);

}  // namespace Velmora::UpdateManager
