#include "platform/desktop/dxgi_factory_win.h"

#include <dxgi.h>
#include <gtest/gtest.h>

namespace Velmora::Platform {
namespace {

int calls = 0;
IDXGIFactory* given = nullptr;

HRESULT WINAPI AlwaysFails(REFIID, void** factory) {
    ++calls;
    *factory = nullptr;
    return E_FAIL;
}

// Fails once, then hands out `given` (or nothing with a success code).
HRESULT WINAPI FailsOnce(REFIID, void** factory) {
    *factory = ++calls == 1 ? nullptr : given;
    return calls == 1 ? E_FAIL : S_OK;
}

// The window library uses what it gets unchecked: whatever the system does, it gets a factory.
TEST(DxgiFactoryTest, AFactoryTheSystemCannotMakeBecomesOneWithoutAdapters) {
    calls = 0;
    void* made = nullptr;
    EXPECT_EQ(CreateDxgiFactoryGuarded(__uuidof(IDXGIFactory), &made, AlwaysFails), S_OK);
    EXPECT_EQ(calls, 3);
    ASSERT_NE(made, nullptr);
    auto* factory = static_cast<IDXGIFactory*>(made);
    IDXGIAdapter* adapter = reinterpret_cast<IDXGIAdapter*>(1);
    EXPECT_EQ(factory->EnumAdapters(0, &adapter), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(adapter, nullptr);
    void* same = nullptr;
    EXPECT_EQ(factory->QueryInterface(__uuidof(IDXGIFactory), &same), S_OK);
    EXPECT_EQ(same, made);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(DxgiFactoryTest, TheSystemsFactoryIsPassedOnWhenASecondAttemptMakesIt) {
    // Any factory stands for the system's: the tests may run with no display, where Wine has none.
    void* standIn = nullptr;
    ASSERT_EQ(CreateDxgiFactoryGuarded(__uuidof(IDXGIFactory), &standIn, AlwaysFails), S_OK);
    given = static_cast<IDXGIFactory*>(standIn);
    calls = 0;
    void* made = nullptr;
    EXPECT_EQ(CreateDxgiFactoryGuarded(__uuidof(IDXGIFactory), &made, FailsOnce), S_OK);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(made, standIn);
    given->Release();
}

}  // namespace
}  // namespace Velmora::Platform
