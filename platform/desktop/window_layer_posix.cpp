/*
 * Changes a window's "above" state over an X connection of its own, opened and closed within each
 * KeepWindowAbove call. WindowManagerRuns chooses the route: a running window manager is sent a
 * request and updates the state itself, otherwise StateWith computes the new atom list and the
 * property is written directly.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/desktop/window_layer.h"

namespace Velmora::Platform {

namespace {

// Lets unique_ptr close the connection on every return from KeepWindowAbove.
struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

bool WindowManagerRuns(Display* display) {
    // True looks the atom up without creating it: if no client has ever named it, no window
    // manager can have set the property.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
    return found;
}

// The window's state atoms with `above` added or taken out.
std::vector<Atom> StateWith(Display* display, Window window, Atom state, Atom aboveAtom,
                            bool above) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
        // Xlib returns format 32 items as an array of longs, which is the size of Atom, even where
        // a long has 64 bits.
        const auto* current = reinterpret_cast<const Atom*>(data);
        for (unsigned long index = 0; index < count; ++index) {
            // Dropped here and appended at most once below, so repeated calls leave no duplicate,
            // while the window's other states are kept.
            if (current[index] != aboveAtom) atoms.push_back(current[index]);
        }
    }
    if (data != nullptr) XFree(data);
    if (above) atoms.push_back(aboveAtom);
    return atoms;
}

}  // namespace

bool KeepWindowAbove(void* nativeWindow, bool above) {
    const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) return false;
    const auto window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(nativeWindow));
    const Atom state = XInternAtom(display.get(), "_NET_WM_STATE", False);
    const Atom aboveAtom = XInternAtom(display.get(), "_NET_WM_STATE_ABOVE", False);
    if (WindowManagerRuns(display.get())) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = above ? 1 : 0;  // add or remove
        event.xclient.data.l[1] = static_cast<long>(aboveAtom);
        event.xclient.data.l[3] = 1;  // asked by a normal program
        // The message goes to the root window with these masks because the window manager listens
        // there for such requests.
        XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        const std::vector<Atom> atoms = StateWith(display.get(), window, state, aboveAtom, above);
        XChangeProperty(display.get(), window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
    }
    // Waits until the server has handled the request, before the connection closes on return.
    XSync(display.get(), False);
    return true;
}

}  // namespace Velmora::Platform
