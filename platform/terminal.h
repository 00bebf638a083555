#pragma once

namespace Velmora::Platform {

// Whether standard output is a terminal (rather than a pipe, a file or nothing), so that text
// for a person, such as colour codes, may be written to it. Any thread; never fails.
bool StandardOutputIsTerminal();

}  // namespace Velmora::Platform
