/*
 * Widens the kernel's id of the calling thread to 64 bits.
 */
#include <unistd.h>

#include "platform/processes/thread_id.h"

namespace Velmora::Platform {

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(gettid()); }

}  // namespace Velmora::Platform
