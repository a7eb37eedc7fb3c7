#include <csignal>
#include <iostream>

#include <boost/asio/signal_set.hpp>

#include "app/app_config.hpp"
#include "app/run.hpp"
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

int run_window(std::shared_ptr<AppState> state) {
    Runtime runtime;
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
    attach_app(app, runtime, state);
    configure_shell(app, runtime, state);
    app.set_asset_resolver(embedded_assets());

    boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
    signals.async_wait([&app](const boost::system::error_code& ec, int) {
        if (!ec) app.exit(0);
    });

    auto code = app.run();
    signals.cancel();
    runtime.shutdown();
    // The window and the tray go on the main thread, after the pool has ended.
    created->reset();
    if (!code) {
        std::cerr << "error while running Vantrel Desktop app: " << code.error().text() << "\n";
        return 1;
    }
    return *code;
}

}  // namespace vantrel::app
