/*
 * Moves the window between the topmost and normal bands; the flags keep its position and size and
 * avoid activating it.
 */
#include <windows.h>

#include "platform/desktop/window_layer.h"

namespace Velmora::Platform {

bool KeepWindowAbove(void* nativeWindow, bool above) {
    return SetWindowPos(static_cast<HWND>(nativeWindow), above ? HWND_TOPMOST : HWND_NOTOPMOST, 0,
                        0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != 0;
}

}  // namespace Velmora::Platform
