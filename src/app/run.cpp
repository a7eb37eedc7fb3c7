#include "app/run.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "runtime/runtime_io.hpp"
#include "app/setup.hpp"
#include "lan_realtime/lan_server.hpp"
#include "platform/env.hpp"
#include "platform/headless_bridge.hpp"
#include "settings/character_store.hpp"
#include "settings/data_dir.hpp"
#include "settings/device_config.hpp"
#include "settings/role_activation.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {

std::shared_ptr<state::AppState> load_app_state(transport::lan::MdnsSettings mdns) {
    // The order matters: the characters follow the settings' language, and a
    // missing clock configuration is seeded from both.
    settings::prepare_app_data_dir();
    auto desktop = settings::load_desktop_settings_at_startup();
    auto characters = settings::load_character_store(settings::character_store_path(), desktop.language);
    auto config = settings::load_device_config_at_startup(desktop, characters.active_avatar_id);
    config = settings::finish_interrupted_role_activation(characters, std::move(config));

    auto history = state::load_voice_history();
    auto state = std::make_shared<state::AppState>(std::move(desktop), std::move(characters), std::move(config),
                                      transport::make_clock_link_context(std::move(mdns)), transport::device_state_default(),
                                      std::move(history));
    state->trusted_clock->load();
    return state;
}

Result<std::shared_ptr<const CommandTable>> attach_app(platform::WebViewApp& app, runtime::Runtime& runtime,
                                                       std::shared_ptr<state::AppState> state) {
    VANTREL_TRY(CommandTable built, build_command_table());
    auto table = std::make_shared<const CommandTable>(std::move(built));
    runtime.set_main_poster([&app](std::function<void()> fn) { app.post_main(std::move(fn)); });
    app.manage(state);
    CommandContext ctx{std::move(state), app.event_sink(), &runtime};
    app.set_any_thread_handler(any_thread_handler(table, ctx));
    app.set_command_handler(invoke_handler(table, std::move(ctx)));
    return table;
}

namespace {

// Blocking work gets this long to end after the quit; what is still running
// then (a slow LAN peer) must not hold the exit.
constexpr auto kPoolDeadline = std::chrono::milliseconds(1500);
constexpr auto kIoGrace = std::chrono::milliseconds(300);

}  // namespace

bool shut_down_runtime(runtime::Runtime& runtime) {
    // Pool tasks end and answer, the io threads write the answers out, then
    // both are joined.
    if (runtime.shutdown(kPoolDeadline, kIoGrace)) return true;
    // Work that does not heed the cancellation still uses the state, the
    // framework and the runtime: the caller ends without destroying them.
    std::cerr << "vantrel-desktop: blocking work did not end within "
              << std::chrono::duration_cast<std::chrono::milliseconds>(kPoolDeadline).count()
              << " ms of the quit; leaving it\n";
    std::cout.flush();
    std::cerr.flush();
    return false;
}

int run(const RunOptions& options) {
    if (!options.assets) {
        std::cerr << "error while running Vantrel Desktop app: no page to serve\n";
        return 2;
    }
    transport::lan::MdnsSettings mdns;
    auto mdns_override = platform::mdns_destination_override();
    if (!mdns_override) {
        std::cerr << "error while running Vantrel Desktop app: " << mdns_override.error().text() << "\n";
        return 2;
    }
    if (*mdns_override) {
        mdns.destination_address = (*mdns_override)->address;
        mdns.destination_port = (*mdns_override)->port;
    }
    auto state = load_app_state(std::move(mdns));

    if (!options.headless) return run_window(std::move(state), options.assets, options.window_module);

    // One io thread: a call's request, answer and events then never cross
    // between io threads, and blocking work runs in the pool anyway.
    runtime::Runtime runtime({.io_threads = 1});
    auto& io = runtime::runtime_io(runtime);
    auto bridge = platform::HeadlessBridge::create(io, {.port = options.port, .one_io_thread = true});
    if (!bridge) {
        std::cerr << "error while running Vantrel Desktop app: " << bridge.error().text() << "\n";
        return 1;
    }
    platform::HeadlessBridge& app = **bridge;
    if (auto attached = attach_app(app, runtime, state); !attached) {
        std::cerr << "error while running Vantrel Desktop app: " << attached.error().text() << "\n";
        return 1;
    }
    configure_shell(app, runtime, state);
    app.set_asset_resolver(options.assets);

    // On a strand of its own: the quit below cancels it from another thread.
    boost::asio::signal_set signals(boost::asio::make_strand(io), SIGINT, SIGTERM);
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

    // The quit, in an order where nothing is destroyed while work can still
    // reach it. First the clock: a call waiting on it, or queued behind one
    // that is, gives up now instead of holding the exit.
    transport::usb::cancel_usb_transactions(state->clock_link);
    // The bridge takes nothing new; pages and idle connections close, and
    // calls that never reached the main loop are rejected while their
    // connections still wait for the answer.
    app.stop();
    // The LAN server's listener and connections close before the threads end.
    lan_realtime::stop_lan_realtime_server(*state);
    boost::asio::post(signals.get_executor(), [&signals] { signals.cancel(); });
    // The bridge and the io_context are destroyed after the threads.
    if (!shut_down_runtime(runtime)) std::_Exit(code ? *code : 1);
    if (!code) {
        std::cerr << "error while running Vantrel Desktop app: " << code.error().text() << "\n";
        return 1;
    }
    return *code;
}

}  // namespace vantrel::app
