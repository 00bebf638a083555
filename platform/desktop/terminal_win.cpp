#include <cstdio>

#include "platform/desktop/terminal.h"
#include "platform/system/windows_headers_win.h"

namespace Velmora::Platform {

// Only a console has a console mode: a pipe, a file or a missing handle has none.
bool StandardOutputIsTerminal() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) != 0;
}

void ShowOnParentConsole(StandardStream stream) {
    const DWORD which = stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    const HANDLE current = GetStdHandle(which);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) return;
    // Access is denied when this process has a console already (the other stream attached it).
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    std::freopen("CONOUT$", "w", file);
}

}  // namespace Velmora::Platform
