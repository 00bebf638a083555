#include <cstdlib>
#include <vector>

#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"
#include "tests/support/Environment.h"

using Velmora::Platform::Utf8ToWide;

namespace TestSupport {

// The C runtime keeps a copy of the environment for getenv; _wputenv_s updates both it and the
// system's, which children inherit. It cannot hold an empty value, so the system's copy is set
// afterwards as well.
void SetEnvironmentVariableForTest(const std::string& name, const std::string& value) {
    const std::wstring wideName = Utf8ToWide(name);
    const std::wstring wideValue = Utf8ToWide(value);
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
}

void UnsetEnvironmentVariableForTest(const std::string& name) {
    const std::wstring wideName = Utf8ToWide(name);
    _wputenv_s(wideName.c_str(), L"");
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

std::filesystem::path ThisProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace TestSupport
