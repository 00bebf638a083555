#include <vector>

#include "platform/system/environment.h"
#include "platform/system/windows_headers_win.h"
#include "platform/text/wide_text_win.h"

namespace Velmora::Platform {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const std::wstring wideName = Utf8ToWide(name);
    std::vector<wchar_t> value(256);
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        // 0 is an empty value or none at all; only the error code tells them apart.
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // A value that does not fit gives the size it needs, terminator included.
        if (length < value.size()) return WideToUtf8(std::wstring(value.data(), length));
        value.resize(length);
    }
}

}  // namespace Velmora::Platform
