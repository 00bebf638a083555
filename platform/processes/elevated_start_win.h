#pragma once

#include <filesystem>
#include <functional>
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

// A seam for tests of what Wine cannot show: Wine gives every program full rights, so it never
// refuses a start for want of them, and no user is there to decline the consent prompt. While a
// refusal is set, each start of a verified program asks it first, saying whether the start asks
// for administrator rights; an answer other than ERROR_SUCCESS is taken as the system's refusal
// of that start. Set and cleared by tests while no start runs.
using StartRefusal = std::function<DWORD(bool askingForAdministratorRights)>;
void SetStartRefusalForTests(StartRefusal refusal);

// The refusal the seam makes up for this start; ERROR_SUCCESS when no refusal is set.
DWORD StartRefusalForTests(bool askingForAdministratorRights);

}  // namespace Velmora::Platform
