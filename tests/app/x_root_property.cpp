// Kept apart from the tests: Xlib's headers define macros (Status, Bool)
// that clash with the project's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace vantrel::app {

void set_active_window(const std::string& display, std::optional<unsigned long> id) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (id) {
        unsigned long value = *id;
        XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(d, DefaultRootWindow(d), active);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace vantrel::app
