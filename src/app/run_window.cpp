#include <csignal>
#include <cstdlib>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_config.hpp"
#include "app/run.hpp"
#include "runtime/runtime_io.hpp"
#include "app/setup.hpp"
#include "platform/env.hpp"
#include "platform/gtk_web_view.hpp"
#include "settings/paths.hpp"

namespace vantrel::app {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// default below HOME.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    if (auto value = platform::env_var(variable); value && !value->empty() && (*value)[0] == '/') return *value;
    return settings::home_dir() / fallback;
}

}  // namespace

int run_window(std::shared_ptr<state::AppState> state, platform::WebViewApp::AssetResolver assets) {
    runtime::Runtime runtime;
    platform::GtkWebViewOptions options;
    options.application_id = std::string(kBundleIdentifier);
    options.application_name = std::string(kProductName);
    options.window.label = std::string(kMainWindowLabel);
    options.window.title = std::string(kMainWindowTitle);
    options.window.width = kMainWindowWidth;
    options.window.height = kMainWindowHeight;
    options.window.min_width = kMainWindowMinWidth;
    options.window.min_height = kMainWindowMinHeight;
    options.window.content_path = std::string(kMainWindowContent);
    options.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / kBundleIdentifier;
    options.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / kBundleIdentifier;
#ifdef VANTREL_DEV_CONTENT
    options.dev_url = std::string(kDevContentUrl);
    options.developer_extras = true;
#endif

    auto created = platform::GtkWebViewApp::create(std::move(options));
    if (!created) {
        std::cerr << "error while running Vantrel Desktop app: " << created.error().text() << "\n";
        return 1;
    }
    platform::GtkWebViewApp& app = **created;
    if (auto attached = attach_app(app, runtime, state); !attached) {
        std::cerr << "error while running Vantrel Desktop app: " << attached.error().text() << "\n";
        return 1;
    }
    configure_shell(app, runtime, state);
    app.set_asset_resolver(std::move(assets));

    // On a strand of its own: the quit below cancels it from another thread.
    auto& io = runtime::runtime_io(runtime);
    boost::asio::signal_set signals(boost::asio::make_strand(io), SIGINT, SIGTERM);
    signals.async_wait([&app](const boost::system::error_code& ec, int) {
        if (!ec) app.exit(0);
    });

    // Once the loop has ended the page's calls no longer arrive, and work
    // queued for the main thread (answers to the page, tray changes) is
    // dropped; a call whose answer is dropped goes with its page.
    auto code = app.run();

    // The quit in the same order as headless: the clock's transactions are
    // cancelled, the threads end, and the window and the tray go last, on the
    // main thread.
    transport::usb::cancel_usb_transactions(state->clock_link);
    boost::asio::post(signals.get_executor(), [&signals] { signals.cancel(); });
    if (!shut_down_runtime(runtime)) std::_Exit(code ? *code : 1);
    created->reset();
    if (!code) {
        std::cerr << "error while running Vantrel Desktop app: " << code.error().text() << "\n";
        return 1;
    }
    return *code;
}

}  // namespace vantrel::app
