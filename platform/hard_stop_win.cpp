#include <cstdlib>

#include "platform/hard_stop.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

void StopThisProcessNow() {
    TerminateProcess(GetCurrentProcess(), 137);
    // Never reached: the process ends inside the call.
    std::_Exit(137);
}

}  // namespace Velmora::Platform
