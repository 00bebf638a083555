#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/HardStop.h"

namespace TestSupport {

void StopThisProcessNow() {
    kill(getpid(), SIGKILL);
    // Never reached: SIGKILL cannot be caught or ignored.
    std::_Exit(137);
}

}  // namespace TestSupport
