/*
 * Widens the 32-bit Windows id of the calling thread to 64 bits.
 */
#include "platform/processes/thread_id.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

std::uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace Velmora::Platform
