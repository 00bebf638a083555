/*
 * Opens a connection to the X server as a test and closes it at once.
 */
#include <X11/Xlib.h>

#include "platform/desktop/display.h"

namespace Velmora::Platform {

bool DisplayAvailable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace Velmora::Platform
