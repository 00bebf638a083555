#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/code_signature.h"

namespace Velmora::Platform {

// Both functions start `executable` itself (no search path, no shell) with the words of
// `commandLine` as its arguments, split by SplitCommandLine; the first word is the program's
// name as the child sees it, as on Windows. An empty command line gives the executable's path
// as the only word. The child inherits the environment and the standard streams.

// Starts the program and blocks until it ends. Any thread.
// Returns its exit code, or nothing when it could not be started (missing, not executable).
// POSIX keeps only the low 8 bits of an exit code (3010 arrives as 194); a child ended by a
// signal reports 128 plus the signal number, as shells do.
std::optional<int> RunAndWait(const std::filesystem::path& executable,
                              const std::string& commandLine);

// Starts the verified program held open by `program` and blocks until it ends, as RunAndWait
// above: the bytes that run are the ones that were verified, even when another file has taken its
// name since. The file gains its owner's permission to run it when it lacks that (downloads
// arrive without it). Nothing when `program` is not verified or cannot be started. Any thread.
// On POSIX a script sees its own path as /proc/self/fd/N, not as its name.
std::optional<int> RunAndWait(const SignedFile& program, const std::string& commandLine);

// Starts the program in a session of its own and returns at once, without waiting for it;
// it goes on running after this process has ended. Any thread.
// Returns whether it started.
bool StartDetached(const std::filesystem::path& executable, const std::string& commandLine);

}  // namespace Velmora::Platform
