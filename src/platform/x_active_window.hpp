#pragma once
// The window the window manager marks active, asked of the X server directly
// over one kept connection (libxcb, opened on first use). The watch tick asks
// every few seconds; running xdotool and xprop each time would make the
// idle program's main cost.
#include <cstdint>

namespace vantrel::platform {

struct ActiveXWindow {
    enum class State {
        unreachable,  // no X server at $DISPLAY, or no libxcb: ask the tools instead
        none,         // no window is active, or the window manager does not say
        window,
    };
    State state = State::unreachable;
    std::uint32_t id = 0;
};

ActiveXWindow active_x_window();

}  // namespace vantrel::platform
