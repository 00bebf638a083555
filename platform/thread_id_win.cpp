/*
 * Widens the system's 32-bit thread id, which may be reused once the thread ends.
 */
#include "platform/thread_id.h"
#include "platform/windows_headers_win.h"

namespace Velmora::Platform {

std::uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace Velmora::Platform
