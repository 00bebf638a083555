#pragma once

#include <optional>
#include <string>

namespace Velmora::Platform {

// The value of an environment variable in UTF-8 (read as UTF-16 on Windows, so that a path in it
// keeps characters the system's code page lacks); nothing when it is not set. Any thread.
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace Velmora::Platform
