#pragma once

#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

using CreateDxgiFactoryFunction = HRESULT(WINAPI*)(REFIID, void**);

// What the window library gets when it asks for a DXGI factory to find the monitors' vertical
// blanks: the system's factory, asked up to three times, 100 ms apart; when the system has none to
// give (under Wine it fails now and then when its OpenGL layer does), a factory with no adapters,
// so that the library, which uses the factory unchecked, finds no monitor to wait on instead of
// crashing. The window then paints on its own timer (UpdaterWindow). Nothing when `riid` is not
// IDXGIFactory's. `create` is the system's function, or a stand-in in the tests.
HRESULT CreateDxgiFactoryGuarded(REFIID riid, void** factory, CreateDxgiFactoryFunction create);

}  // namespace Velmora::Platform
