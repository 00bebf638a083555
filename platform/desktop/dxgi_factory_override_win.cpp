// Compiled into the updater program itself, not into the platform library, so that it takes the
// place of the import the window library would otherwise bind to: an object file's definition
// comes before any library's.
#include "platform/desktop/dxgi_factory_win.h"

extern "C" HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** factory) {
    // The system's function, reached through dxgi.dll.
    static const auto system = reinterpret_cast<Velmora::Platform::CreateDxgiFactoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"dxgi.dll"), "CreateDXGIFactory")));
    return Velmora::Platform::CreateDxgiFactoryGuarded(riid, factory, system);
}
