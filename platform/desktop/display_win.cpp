#include "platform/desktop/display.h"

namespace Velmora::Platform {

// A Windows desktop session always has a screen to draw on.
bool DisplayAvailable() { return true; }

}  // namespace Velmora::Platform
