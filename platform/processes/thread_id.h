#pragma once

#include <cstdint>

namespace Velmora::Platform {

// The operating system's number for the calling thread, as tools such as ps and top show it.
// Any thread; never fails.
std::uint64_t CurrentThreadId();

}  // namespace Velmora::Platform
