#include "app/run.hpp"

#include <csignal>
#include <iostream>

#include <boost/asio/signal_set.hpp>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "app/start_page.hpp"
#include "platform/headless_bridge.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {

std::shared_ptr<AppState> load_app_state(transport::lan::MdnsSettings mdns) {
    // The order matters: the characters follow the settings' language, and a
    // missing clock configuration is seeded from both.
    auto desktop = settings::load_desktop_settings_at_startup();
    auto characters = settings::load_character_store(settings::character_store_path(), desktop.language);
    auto config = settings::load_device_config_at_startup(desktop, characters.active_avatar_id);

    auto history = commands::load_voice_history();
    return std::make_shared<AppState>(std::move(desktop), std::move(characters), std::move(config),
                                      transport::make_clock_link_context(std::move(mdns)), transport::device_state_default(),
                                      std::move(history));
}

std::shared_ptr<const CommandTable> attach_app(platform::WebViewApp& app, Runtime& runtime,
                                               std::shared_ptr<AppState> state) {
    runtime.set_main_poster([&app](std::function<void()> fn) { app.post_main(std::move(fn)); });
    app.manage(state);
    auto table = std::make_shared<const CommandTable>(build_command_table());
    app.set_command_handler(invoke_handler(table, CommandContext{std::move(state), app.event_sink(), &runtime}));
    return table;
}

platform::WebViewApp::AssetResolver embedded_assets() {
    // The one place the web interface comes from, for the window and the
    // bridge alike. The embedded asset table plugs in here
    // (web_assets::find_asset); until it is built in, a start page stands in.
    return start_page_asset;
}

int run(const RunOptions& options) {
    auto state = load_app_state();

    if (!options.headless) return run_window(std::move(state));

    Runtime runtime;
    auto bridge = platform::HeadlessBridge::create(runtime.io(), {.port = options.port});
    if (!bridge) {
        std::cerr << "error while running Vantrel Desktop app: " << bridge.error().text() << "\n";
        return 1;
    }
    platform::HeadlessBridge& app = **bridge;
    attach_app(app, runtime, state);
    configure_shell(app, runtime, state);
    app.set_asset_resolver(embedded_assets());

    boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
    signals.async_wait([&app](const boost::system::error_code& ec, int) {
        if (!ec) app.exit(0);
    });

    if (options.announce) {
        *options.announce << "Vantrel Hub is running headless.\n"
                          << "bridge: " << app.address() << "\n"
                          << "token: " << app.token() << "\n"
                          << std::flush;
    }

    auto code = app.run();
    signals.cancel();
    app.stop();
    runtime.shutdown();
    if (!code) {
        std::cerr << "error while running Vantrel Desktop app: " << code.error().text() << "\n";
        return 1;
    }
    return *code;
}

}  // namespace vantrel::app
