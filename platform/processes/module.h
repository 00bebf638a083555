#pragma once

#include <string>

namespace Velmora::Platform {

// Full path of the executable or shared library that holds this function's code: the
// updater's own file, also when the code is linked into a library that another program loads.
// Any thread. Empty when it cannot be found; the reason is then written to standard error.
// UTF-8; on Windows a drive letter comes in upper case.
std::string ModuleFileName();

}  // namespace Velmora::Platform
