/*
 * Ignores both arguments and returns, so callers carry on unchanged.
 */
#include "updatemanager/src/install/FaultPoints.h"

namespace Velmora::UpdateManager {

void PassFaultPoint(const char*, int) {}

}  // namespace Velmora::UpdateManager
