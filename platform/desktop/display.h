#pragma once

namespace Velmora::Platform {

// Whether windows can be shown: on POSIX, whether the X display named by DISPLAY accepts a
// connection; on Windows always. Any thread; blocks while it connects.
bool DisplayAvailable();

}  // namespace Velmora::Platform
