#pragma once

#include <string>

namespace Velmora {

// Full path of the executable or library whose code is running; empty if it cannot be found.
// A drive letter at its start is written in upper case.
std::string GetDyLibFullPath();

// On true, version holds the file version of the file's version resource as
// "major.minor.build.revision". Major and minor keep only their low 8 bits (256 reads as 0),
// build and revision all 16. On false (no such resource, not readable) version is unchanged.
// The path is UTF-8.
bool GetFileVersionString(const std::string& path, std::string& version);

}  // namespace Velmora
