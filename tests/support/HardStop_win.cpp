#include <cstdlib>

#include "platform/system/windows_headers_win.h"
#include "tests/support/HardStop.h"

namespace TestSupport {

void StopThisProcessNow() {
    TerminateProcess(GetCurrentProcess(), 137);
    // Never reached: the process ends inside the call.
    std::_Exit(137);
}

}  // namespace TestSupport
