#pragma once

namespace Velmora::Platform {

// Puts a shown top-level window into the band of windows kept above all others, or takes it
// out of that band, without making it anew: while another program's window must be seen (an
// installer's own questions), the updater's window stays where it is but no longer covers it.
// `nativeWindow` is the system's handle of the window (an X window id on POSIX, a window handle
// on Windows). On POSIX the window manager is asked, as window managers expect; with none
// running, the window's own state property says it, for the one that starts later. Call from
// the thread that runs the window. Returns whether the request could be made.
bool KeepWindowAbove(void* nativeWindow, bool above);

}  // namespace Velmora::Platform
