#pragma once

#include <functional>

#include "platform/system/windows_headers_win.h"

namespace TestSupport {

// Stands for what Wine cannot show (see Platform::StartRefusal): a standard user's system that
// refuses a start for want of administrator rights, and a user who declines the consent prompt.
// A program that links the object library start_refusal_for_tests asks `refusal` before each
// start of a verified program, saying whether the start asks for administrator rights; an answer
// other than ERROR_SUCCESS is the system's refusal of that start. An empty one refuses nothing.
// Set while no start runs.
using StartRefusal = std::function<DWORD(bool askingForAdministratorRights)>;
void RefuseStarts(StartRefusal refusal);

}  // namespace TestSupport
