#include <cstdio>
#include <cwctype>
#include <vector>

#include "platform/processes/module.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

namespace {

// The longest path Windows knows, in UTF-16 units, with its terminator.
constexpr DWORD maxPathUnits = 32768;

}  // namespace

std::string ModuleFileName() {
    // The module that holds this very function: the updater's executable, or the library that
    // carries its code when another program loads it. A null handle names the executable.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ModuleFileName), &module)) {
        std::fprintf(stderr, "GetModuleHandle returned %lu\n", GetLastError());
        module = nullptr;
    }
    // The name is cut to fit when the buffer is short, so the buffer grows until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    while (true) {
        length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            std::fprintf(stderr, "GetModuleFileNameW returned %lu\n", GetLastError());
            return {};
        }
        if (length < buffer.size()) break;
        if (buffer.size() >= maxPathUnits) {
            std::fprintf(stderr, "GetModuleFileNameW returned %lu\n", GetLastError());
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    std::wstring path(buffer.data(), length);
    // The loader may keep the drive letter as it was typed; callers compare paths as text.
    if (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
        path[0] = static_cast<wchar_t>(std::towupper(path[0]));
    }
    return WideToUtf8(path);
}

}  // namespace Velmora::Platform
