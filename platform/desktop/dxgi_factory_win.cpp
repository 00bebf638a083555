/*
 * Tries a given creation function for a DXGI factory and falls back to an in-memory factory whose
 * adapter list is empty. CreateDxgiFactoryGuarded picks which of the two the caller gets. The
 * fallback answers the IDXGIFactory calls with failures or empty results and deletes itself on its
 * last Release.
 */
#include "platform/desktop/dxgi_factory_win.h"

#include <dxgi.h>

namespace Velmora::Platform {
namespace {

// A factory that knows no adapter; it lives as long as its references.
class FactoryWithoutAdapters final : public IDXGIFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) ||
            riid == __uuidof(IDXGIFactory)) {
            *object = static_cast<IDXGIFactory*>(this);
            // The pointer just handed out counts as a reference of its own, to be released
            // separately.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = InterlockedDecrement(&references);
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
        if (parent != nullptr) *parent = nullptr;
        return E_NOINTERFACE;
    }
    // DXGI_ERROR_NOT_FOUND is DXGI's end-of-list answer, so a loop starting at index 0 ends at
    // once.
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT, IDXGIAdapter** adapter) override {
        if (adapter != nullptr) *adapter = nullptr;
        return DXGI_ERROR_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
        if (window != nullptr) *window = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*,
                                              IDXGISwapChain** swapChain) override {
        if (swapChain != nullptr) *swapChain = nullptr;
        return DXGI_ERROR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter** adapter) override {
        if (adapter != nullptr) *adapter = nullptr;
        return DXGI_ERROR_UNSUPPORTED;
    }

private:
    // Private, so that the object can end only through Release and must be created with new.
    ~FactoryWithoutAdapters() = default;
    // Starts at one for the pointer CreateDxgiFactoryGuarded hands out without calling AddRef.
    LONG references = 1;
};

}  // namespace

HRESULT CreateDxgiFactoryGuarded(REFIID riid, void** factory, CreateDxgiFactoryFunction create) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    // Other interfaces get a single try and no substitute, since the fallback implements only
    // IDXGIFactory.
    if (riid != __uuidof(IDXGIFactory)) return create != nullptr ? create(riid, factory) : E_FAIL;
    // Three failures cost 200 ms of sleep, as the first try does not wait; a null `create` skips
    // straight to the fallback.
    for (int attempt = 0; attempt < 3 && create != nullptr; ++attempt) {
        if (attempt > 0) Sleep(100);
        const HRESULT result = create(riid, factory);
        if (SUCCEEDED(result) && *factory != nullptr) return result;
        *factory = nullptr;
    }
    *factory = static_cast<IDXGIFactory*>(new FactoryWithoutAdapters);
    return S_OK;
}

}  // namespace Velmora::Platform
