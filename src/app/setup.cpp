/*
 * Registers the set-up step and window handler with the framework, and carries them out when it
 * calls back. The set-up builds the tray, publishes its entries in the shared state and starts the
 * background services, using a language and speech locale captured at registration. Without a tray
 * the services still start.
 */
#include "app/setup.hpp"

#include "runtime/runtime.hpp"
#include "app/speech_startup.hpp"
#include "app/tray.hpp"
#include "app/watch/device_watch.hpp"
#include "lan_realtime/lan_server.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {

Status setup_app(platform::WebViewApp& app, const SetupInputs& inputs) {
    const auto& state = inputs.state;
    if (platform::Tray* tray = app.tray()) {
        auto texts = tray_menu_texts(inputs.language);
        VANTREL_TRY(auto status, tray->create_item(std::string(kTrayStatusId), texts.status, false));
        VANTREL_TRY(auto mute, tray->create_check_item(std::string(kTrayMuteId), texts.mute, true, false));
        VANTREL_TRY(auto open, tray->create_item(std::string(kTrayOpenId), texts.open, true));
        VANTREL_TRY(auto quit, tray->create_item(std::string(kTrayQuitId), texts.quit, true));
        // The slots are filled only once all four entries exist, so a failed creation leaves none
        // of them set.
        state->tray_status_item.set(status);
        state->tray_mute_item.set(mute);
        state->tray_open_item.set(open);
        state->tray_quit_item.set(quit);

        platform::TrayIconSpec spec;
        spec.id = std::string(kTrayIconId);
        spec.icon = tray_icon_image();
        spec.tooltip = std::string(kTrayTooltip);
        spec.menu = {status, nullptr, mute, open, nullptr, quit};
        spec.menu_on_left_click = false;
        spec.activate_entry_id = std::string(kTrayOpenId);
        // The closure shares ownership of the state but only refers to the app and the runtime, so
        // both must outlive the tray's events.
        spec.on_menu_event = [&app, state, runtime = inputs.runtime](const std::string& id) {
            on_tray_menu_event(app, state, *runtime, id);
        };
        spec.on_icon_event = [&app](const platform::TrayIconEvent& event) { on_tray_icon_event(app, event); };
        VANTREL_TRY_STATUS(tray->create_icon(std::move(spec)));
    }

    // The start-up services, in this order:
    // 1. the LAN realtime listener, which returns once it has bound or failed
    //    to bind (the failure is recorded in its state, never fatal);
    // 2. the speech status check, a detached task;
    // 3. the device watch loop, a detached task.
    (void)lan_realtime::start_lan_realtime_server(state, *inputs.runtime);
    speech_status_startup_check(*inputs.runtime, app.event_sink(), inputs.asr_locale);
    spawn_device_watch_loop(*inputs.runtime, app.event_sink(), state, desktop_shell_hooks(app));
    return {};
}

void on_main_window_event(platform::AppWindow& window, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::close_requested) return;
    // Refused before hiding, so the window stays open even when hide fails, whose result is
    // ignored.
    event.prevent_close();
    (void)window.hide();
}

void configure_shell(platform::WebViewApp& app, runtime::Runtime& runtime, std::shared_ptr<state::AppState> state) {
    // Read before state is moved into the inputs below. It is a snapshot: a language changed
    // between this call and the set-up does not reach the tray texts built there.
    auto settings = settings::settings_snapshot(state->settings);
    SetupInputs inputs{settings.language, settings.asr_locale, std::move(state), &runtime};
    // The callback owns its inputs, including a share of the state, but holds the runtime as a
    // plain pointer, so the runtime must still exist when the framework calls it.
    app.set_setup([inputs = std::move(inputs)](platform::WebViewApp& a) { return setup_app(a, inputs); });
    app.set_window_event_handler(on_main_window_event);
}

}  // namespace vantrel::app
