#pragma once

#include <filesystem>

// What the shared part of record_file and its backends tell each other about temporaries.
namespace Velmora::Platform {

// `file` + ".new-" + 16 hexadecimal digits drawn at random, a name no other writer picks.
std::filesystem::path NewTemporaryNameFor(const std::filesystem::path& file);

// Removes the temporary when it is a regular file that no live writer holds. Never waits.
void RemoveUnlessHeld(const std::filesystem::path& temporary);

}  // namespace Velmora::Platform
