#include "app/run.hpp"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <boost/asio/signal_set.hpp>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "platform/headless_bridge.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {
namespace {

bool file_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::shared_ptr<AppState> load_app_state(transport::MdnsSettings mdns) {
    // The order matters: the characters follow the settings' language, and a
    // missing clock configuration is seeded from both.
    bool had_settings = file_exists(settings::settings_file_path());
    auto desktop = settings::load_desktop_settings();
    if (!had_settings) (void)settings::write_settings_file(desktop);

    auto characters = settings::load_character_store(settings::character_store_path(), desktop.language);

    bool had_config = file_exists(settings::device_config_path());
    auto config = settings::load_device_config(desktop, characters.active_avatar_id);
    if (!had_config) (void)settings::save_device_config_file(config);

    auto history = commands::load_voice_history();
    return std::make_shared<AppState>(std::move(desktop), std::move(characters), std::move(config),
                                      transport::make_clock_link_context(std::move(mdns)), transport::device_state_default(),
                                      std::move(history));
}

int run(const RunOptions& options) {
    auto state = load_app_state();
    auto snapshot = settings::settings_snapshot(state->settings);
    (void)snapshot;  // the window's set-up step takes its language and speech locale

    if (!options.headless) {
        std::cerr << "error while running Vantrel Desktop app: this build has no window; start it with --headless\n";
        return 1;
    }

    Runtime runtime;
    auto bridge = platform::HeadlessBridge::create(runtime.io(), {.port = options.port});
    if (!bridge) {
        std::cerr << "error while running Vantrel Desktop app: " << bridge.error().text() << "\n";
        return 1;
    }
    platform::HeadlessBridge& app = **bridge;
    runtime.set_main_poster([&app](std::function<void()> fn) { app.post_main(std::move(fn)); });

    app.manage(state);
    auto table = std::make_shared<const CommandTable>(build_command_table());
    app.set_command_handler(invoke_handler(table, CommandContext{state, app.event_sink(), &runtime}));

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
