#pragma once

#include <chrono>
#include <cstdint>

namespace Velmora {

// A monotonic clock in 100-nanosecond ticks, for elapsed times that wall-clock changes
// must not disturb.
inline std::int64_t NowTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace Velmora
