// Linked into the engine tests in place of the updater's FaultPoints.cpp.
#include "tests/engine/StopAtFaultPoint.h"

#include <string>

#include "tests/support/Environment.h"
#include "tests/support/HardStop.h"
#include "updatemanager/src/install/FaultPoints.h"

namespace Velmora::UpdateManager {

void PassFaultPoint(const char* point, int index) {
    // Read once: a process is either a crash test's child or not.
    static const std::string stop =
        TestSupport::EnvironmentVariableForTest(EngineTests::stopAtFaultPoint).value_or("");
    if (stop.empty()) return;
    const std::string here = std::string(point) + ":" + std::to_string(index);
    if (stop == here || (stop == point && index == 0)) TestSupport::StopThisProcessNow();
}

}  // namespace Velmora::UpdateManager
