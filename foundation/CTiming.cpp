/*
 * Measures the time from construction to destruction and hands the result to the log from the
 * destructor.
 */
#include "foundation/CTiming.h"

#include <sstream>

#include "foundation/CLog.h"
#include "foundation/Ticks.h"

namespace Velmora {

CTiming::CTiming(const std::string& name, int level, bool inMilliseconds)
    : name(name), level(level), inMilliseconds(inMilliseconds), start(NowTicks()) {}

CTiming::~CTiming() {
    // Taken before the log is asked for, so creating or querying the log is not counted.
    const std::int64_t elapsed = Elapsed();
    if (level < 1 || level > 3) return;
    CLog* log = CLog::Instance();
    if (log->IsEnabled(level, "timing")) {
        std::ostringstream message;
        message << name << " : " << static_cast<std::int32_t>(elapsed) << " " << Unit();
        log->Write(level, message, "timing");
    }
}

std::int64_t CTiming::Elapsed() {
    last = NowTicks();
    // 25000 ticks give 2 ms or 2500 micros.
    return (last - start) / (inMilliseconds ? 10000 : 10);
}

std::string CTiming::Unit() const { return inMilliseconds ? "ms" : "micros"; }

}  // namespace Velmora
