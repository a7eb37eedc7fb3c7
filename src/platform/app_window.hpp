#pragma once
// A window of the web-view framework, as the backend reaches it: show, hide,
// unminimise, focus, and whether it is shown. Requests made on another
// thread are queued for the main thread's event loop and return without
// waiting for the window to change.
#include <string>

#include "util/result.hpp"

namespace vantrel::platform {

class AppWindow {
public:
    virtual ~AppWindow() = default;

    virtual const std::string& label() const = 0;
    // Errors: the window is gone.
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    // Shown (not hidden); a minimised window still counts as shown.
    virtual bool is_visible() const = 0;
};

// What the framework reports about a window. Only a close request exists so
// far; it can be refused, and a refused close leaves the window as it was.
struct WindowEvent {
    enum class Kind { close_requested };
    Kind kind = Kind::close_requested;

    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    bool close_prevented_ = false;
};

}  // namespace vantrel::platform
