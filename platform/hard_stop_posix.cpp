#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/hard_stop.h"

namespace Velmora::Platform {

void StopThisProcessNow() {
    kill(getpid(), SIGKILL);
    // Never reached: SIGKILL cannot be caught or ignored.
    std::_Exit(137);
}

}  // namespace Velmora::Platform
