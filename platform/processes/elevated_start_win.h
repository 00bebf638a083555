#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack: CreateProcessW's refusal of a program
// whose manifest asks for administrator rights to a process that lacks them.
constexpr DWORD errorElevationRequired = 740;

// Starts the program through the shell with the "runas" verb, which asks the user for
// administrator rights (the consent prompt), and blocks until it ends. The command line's first
// word, the program's name, is left to the shell; the rest is passed as it stands. Returns the
// exit code, or nothing with `error` set when the program did not start (ERROR_CANCELLED: the
// user declined) or its end could not be learnt. Any thread.
std::optional<int> RunAskingForAdministratorRights(const std::filesystem::path& program,
                                                   const std::string& commandLine, DWORD& error);

// What the system says to a start of a verified program before it is tried, asking for
// administrator rights or not: ERROR_SUCCESS to try it, anything else is taken as the system's
// refusal of that start. The updater's answer (start_refusal_win.cpp) is always ERROR_SUCCESS.
// It is there for tests of what Wine cannot show: Wine gives every program full rights, so it
// never refuses a start for want of them, and no user is there to decline the consent prompt.
// Test programs link a definition of their own in its place; so that the linker takes theirs,
// start_refusal_win.cpp defines nothing else.
DWORD StartRefusal(bool askingForAdministratorRights);

}  // namespace Velmora::Platform
