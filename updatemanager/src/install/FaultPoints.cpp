#include "updatemanager/src/install/FaultPoints.h"

#include <atomic>

namespace Velmora::UpdateManager {

namespace {

std::atomic<FaultHook> hook{nullptr};

}  // namespace

void SetFaultHookForTests(FaultHook newHook) { hook = newHook; }

void PassFaultPoint(const char* point, int index) {
    if (const FaultHook current = hook.load()) current(point, index);
}

}  // namespace Velmora::UpdateManager
