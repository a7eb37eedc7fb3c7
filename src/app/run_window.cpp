// The program's side of the window: loads the window module, hands it the
// window's settings and attaches the application to the framework it builds.
#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_config.hpp"
#include "app/run.hpp"
#include "runtime/runtime_io.hpp"
#include "app/setup.hpp"
#include "lan_realtime/lan_server.hpp"
#include "platform/env.hpp"
#include "platform/window_host.h"
#include "settings/paths.hpp"

namespace vantrel::app {
namespace {

constexpr std::string_view kErrorPrefix = "error while running Vantrel Desktop app: ";

// An XDG base folder: the variable when it holds an absolute path, else the
// default below HOME.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    if (auto value = platform::env_var(variable); value && !value->empty() && (*value)[0] == '/') return *value;
    return settings::home_dir() / fallback;
}

// What the module's callbacks reach.
struct WindowHost {
    std::shared_ptr<state::AppState> state;
    platform::WebViewApp::AssetResolver assets;
    runtime::Runtime runtime;
    std::optional<boost::asio::signal_set> signals;
};

int attach(void* context, void* framework) {
    auto& host = *static_cast<WindowHost*>(context);
    auto& app = *static_cast<platform::WebViewApp*>(framework);
    if (auto attached = attach_app(app, host.runtime, host.state); !attached) {
        std::cerr << kErrorPrefix << attached.error().text() << "\n";
        return 1;
    }
    configure_shell(app, host.runtime, host.state);
    app.set_asset_resolver(std::move(host.assets));
    // On a strand of its own: the quit below cancels it from another thread.
    auto& io = runtime::runtime_io(host.runtime);
    host.signals.emplace(boost::asio::make_strand(io), SIGINT, SIGTERM);
    host.signals->async_wait([&app](const boost::system::error_code& ec, int) {
        if (!ec) app.exit(0);
    });
    return 0;
}

void detach(void* context, int code) {
    auto& host = *static_cast<WindowHost*>(context);
    // The quit in the same order as headless: the clock's transactions are
    // cancelled and the threads end; the module then destroys the window and
    // the tray on the main thread.
    transport::usb::cancel_usb_transactions(host.state->clock_link);
    lan_realtime::stop_lan_realtime_server(*host.state);
    if (host.signals) boost::asio::post(host.signals->get_executor(), [&host] { host.signals->cancel(); });
    if (!shut_down_runtime(host.runtime)) std::_Exit(code);
}

void fail(void*, const char* message) { std::cerr << kErrorPrefix << message << "\n"; }

}  // namespace

std::vector<std::filesystem::path> window_module_candidates() {
    std::vector<std::filesystem::path> candidates;
    if (auto exe = platform::current_executable()) {
        const auto dir = exe->parent_path();
        candidates.push_back(dir / VANTREL_WINDOW_MODULE_FILE);
        candidates.push_back(dir.parent_path() / "lib" / "vantrel" / VANTREL_WINDOW_MODULE_FILE);
    }
    return candidates;
}

Result<vantrel_window_run_fn> load_window_module(const std::filesystem::path& module) {
    std::filesystem::path path = module;
    if (path.empty()) {
        auto candidates = window_module_candidates();
        for (const auto& candidate : candidates) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                path = candidate;
                break;
            }
        }
        if (path.empty()) {
            std::string looked;
            for (const auto& candidate : candidates) looked += (looked.empty() ? "" : ", ") + candidate.string();
            return make_error(std::string("the window module " VANTREL_WINDOW_MODULE_FILE " was not found (looked for ") +
                              looked + ")");
        }
    }
    // Resolved at once, so a module that does not fit this system fails here
    // with the loader's reason. Never unloaded: GTK and WebKit cannot be.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return make_error("the window module " + path.string() + " could not be loaded: " +
                          (reason ? reason : "unknown reason"));
    }
    void* entry = ::dlsym(handle, VANTREL_WINDOW_ENTRY);
    if (!entry) {
        ::dlclose(handle);
        return make_error("the window module " + path.string() + " has no entry point " VANTREL_WINDOW_ENTRY);
    }
    return reinterpret_cast<vantrel_window_run_fn>(entry);
}

int run_window(std::shared_ptr<state::AppState> state, platform::WebViewApp::AssetResolver assets,
               const std::filesystem::path& module) {
    auto entry = load_window_module(module);
    if (!entry) {
        std::cerr << kErrorPrefix << entry.error().text() << "\n";
        return 1;
    }
    WindowHost host{std::move(state), std::move(assets), {}, {}};

    const std::string application_id(kBundleIdentifier), application_name(kProductName),
        label(kMainWindowLabel), title(kMainWindowTitle), content(kMainWindowContent);
    const std::string data_dir = (xdg_dir("XDG_DATA_HOME", ".local/share") / kBundleIdentifier).string();
    const std::string cache_dir = (xdg_dir("XDG_CACHE_HOME", ".cache") / kBundleIdentifier).string();
    vantrel_window_host values{};
    values.abi = VANTREL_WINDOW_ABI;
    values.struct_size = sizeof(vantrel_window_host);
    values.context = &host;
    values.fail = fail;
    values.application_id = application_id.c_str();
    values.application_name = application_name.c_str();
    values.window_label = label.c_str();
    values.window_title = title.c_str();
    values.width = kMainWindowWidth;
    values.height = kMainWindowHeight;
    values.min_width = kMainWindowMinWidth;
    values.min_height = kMainWindowMinHeight;
    values.content_path = content.c_str();
#ifdef VANTREL_DEV_CONTENT
    const std::string dev_url(kDevContentUrl);
    values.dev_url = dev_url.c_str();
    values.developer_extras = 1;
#endif
    values.data_dir = data_dir.c_str();
    values.cache_dir = cache_dir.c_str();
    values.attach = attach;
    values.detach = detach;
    return (*entry)(&values);
}

}  // namespace vantrel::app

// GCC names AddressSanitizer builds with a macro, clang 14 only as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VANTREL_ADDRESS_SANITIZER)
// Sanitizer builds: the leak checker of GCC 12 and clang 14 misreads the
// dynamic TLS blocks of libraries loaded with dlopen (the window module's GTK
// and WebKit) on this glibc and crashes at exit while scanning them. Not
// following __tls_get_addr keeps it to the threads' stacks and static TLS,
// which it reads correctly.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
