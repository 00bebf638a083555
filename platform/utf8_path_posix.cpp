/*
 * Copies the bytes unchanged in both directions; whether they are valid UTF-8 goes unchecked.
 */
#include "platform/utf8_path.h"

namespace Velmora::Platform {

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace Velmora::Platform
