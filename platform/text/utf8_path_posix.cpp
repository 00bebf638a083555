/*
 * Passes path bytes through unchanged, without checking that they are UTF-8; the native separator
 * is "/" already.
 */
#include "platform/text/utf8_path.h"

namespace Velmora::Platform {

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::string GenericPathToUtf8(const std::filesystem::path& path) { return path.generic_string(); }

}  // namespace Velmora::Platform
