/*
 * Opens its own connection to the X server, walks the window tree from the root and posts a
 * WM_DELETE_WINDOW message to the first window whose title matches. The result says only that a
 * match was found: nothing waits for the window to close.
 */
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace qn::testing {
namespace {

// Depth first: a window is tested before its children, and the first match ends the search. 0
// means no match.
Window findByTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match)
            return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findByTitle(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

}  // namespace

bool closeWindow(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window window = findByTitle(display, DefaultRootWindow(display), title);
    if (window) {
        XEvent event;
        std::memset(&event, 0, sizeof(event));
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, whatever events it selected.
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace qn::testing
