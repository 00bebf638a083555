/*
 * Asks isatty about standard output; the inherited streams need no console work.
 */
#include <unistd.h>

#include "platform/desktop/terminal.h"

namespace Velmora::Platform {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void ShowOnParentConsole(StandardStream) {}

}  // namespace Velmora::Platform
