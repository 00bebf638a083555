#pragma once

namespace TestSupport {

// Ends this process at once, as a kill from outside or a power cut would: no destructor, no
// handler, no buffer flushed, no file closed by the program. POSIX: SIGKILL to itself; Windows:
// TerminateProcess on itself. For tests that show what a crash leaves; any thread.
[[noreturn]] void StopThisProcessNow();

}  // namespace TestSupport
