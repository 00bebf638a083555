#pragma once

namespace Velmora::Platform {

// Whether standard output is a terminal (rather than a pipe, a file or nothing), so that text
// for a person, such as colour codes, may be written to it. Any thread; never fails.
bool StandardOutputIsTerminal();

enum class StandardStream { Output, Error };

// Lets what the program writes next to `stream` reach the console it was started from. A window
// program on Windows starts without standard streams, even from a console, so its messages would
// be lost: it attaches to its parent's console and opens the stream there. A stream that already
// goes somewhere (a console, a file, a pipe) is kept as it is, and nothing happens when the
// parent has no console. On POSIX the streams are inherited as they are: nothing to do. Call on
// the main thread before writing.
void ShowOnParentConsole(StandardStream stream);

}  // namespace Velmora::Platform
