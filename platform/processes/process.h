#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/read_only_file.h"
#include "platform/system/system_error.h"

namespace Velmora::Platform {

// Both functions start `executable` itself (no search path, no shell) with the words of
// `commandLine` as its arguments, split by SplitCommandLine; the first word is the program's
// name as the child sees it, as on Windows. An empty command line gives the executable's path
// as the only word. The child inherits the environment and the standard streams; on Windows no
// other handle of this process, and a batch file (.bat, .cmd), which Windows would hand to its
// command interpreter, is not started.

// Starts the program and blocks until it ends. Any thread.
// Returns its exit code, or nothing when it could not be started (missing, not executable).
// Windows reports all 32 bits of an exit code. POSIX keeps only the low 8 bits (3010 arrives as
// 194); a child ended by a signal reports 128 plus the signal number, as shells do.
std::optional<int> RunAndWait(const std::filesystem::path& executable,
                              const std::string& commandLine);

// How the run of a verified program went.
struct ProgramRun {
    // Its exit code; nothing when it did not start or its end could not be learnt.
    std::optional<int> exitCode;
    // Why there is no exit code: the system's reason (code 0: a refusal of this function's own,
    // its text says which). A user who declined to give administrator rights tells by
    // IsDeclinedByUser.
    SystemError error;
    // The system would not start it without administrator rights, so the start asked the user
    // for them (Windows only).
    bool askedForAdministratorRights = false;
};

// Starts the program held open by `program` (a file the caller has verified) and blocks until
// it ends, as RunAndWait above: the bytes that run are the ones that were opened, even when
// another file has taken its name since. No exit code when it cannot be started. Any thread.
// On POSIX the file gains its owner's permission to run it when it lacks that (downloads arrive
// without it), and a script sees its own path as /proc/self/fd/N, not as its name. On Windows
// the file is started by its name, which nobody can write, replace or delete while `program`
// holds it; a program whose manifest asks for administrator rights, which the system refuses to
// a standard user's process (ERROR_ELEVATION_REQUIRED), is started again through the shell
// asking the user for them: one consent prompt, no standard handles inherited.
ProgramRun RunAndWait(const ReadOnlyFile& program, const std::string& commandLine);

// Starts the program and returns at once, without waiting for it; it goes on running after this
// process has ended. On POSIX it gets a session of its own; on Windows a process group of its
// own and no console of this process. Any thread.
// Returns whether it started.
bool StartDetached(const std::filesystem::path& executable, const std::string& commandLine);

}  // namespace Velmora::Platform
