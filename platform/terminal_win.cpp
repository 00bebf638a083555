#include "platform/terminal.h"
#include "platform/windows_headers_win.h"

namespace Velmora::Platform {

// Only a console has a console mode: a pipe, a file or a missing handle has none.
bool StandardOutputIsTerminal() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) != 0;
}

}  // namespace Velmora::Platform
