/*
 * Copies what getenv finds; a variable set to nothing gives an empty string, not nullopt.
 */
#include <cstdlib>

#include "platform/system/environment.h"

namespace Velmora::Platform {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace Velmora::Platform
