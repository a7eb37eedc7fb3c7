#pragma once
// The set-up step the framework calls once after it created the window, and
// the window event handler: the tray, then the start-up services in order;
// closing the window only hides it.
#include <memory>
#include <string>

#include "state/app_state.hpp"
#include "platform/app_window.hpp"
#include "platform/web_view.hpp"
#include "util/result.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app {

struct SetupInputs {
    std::string language;    // the settings' language at start
    std::string asr_locale;  // the settings' asr_locale at start
    std::shared_ptr<state::AppState> state;
    runtime::Runtime* runtime = nullptr;
};

// Builds the tray (where the framework has one) and fills the four entry
// slots, then starts the LAN realtime listener, the speech status check and
// the device watch loop, in this order. The first failing step's error ends
// the set-up (and the application).
Status setup_app(platform::WebViewApp& app, const SetupInputs& inputs);

// A close request is refused and the window hidden; other events are ignored.
void on_main_window_event(platform::AppWindow& window, platform::WindowEvent& event);

// Registers setup_app (with the settings' language and asr_locale as they are
// now) and on_main_window_event with the framework.
void configure_shell(platform::WebViewApp& app, runtime::Runtime& runtime, std::shared_ptr<state::AppState> state);

}  // namespace vantrel::app
