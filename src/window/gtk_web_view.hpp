#pragma once
// The web-view framework on a Linux desktop: GTK 3 and WebKitGTK 4.1, one
// window with one web view, and the tray (gtk_tray.hpp).
//
// The page is served from the custom scheme "vantrel://localhost/...", which
// is registered as secure and CORS-enabled (local storage, WebAudio and the
// microphone work as on https) and answers from the asset resolver only.
//
//   page -> backend   window.webkit.messageHandlers.vantrel.postMessage(
//                         {id, cmd, args})
//   backend -> page   window.__vantrel_dispatch({id, ok: true, value})
//                     window.__vantrel_dispatch({id, ok: false, error})
//                     window.__vantrel_dispatch({event, payload})
//
// Everything that reaches the page is posted to the GLib main loop and never
// waited for. The view stays on its own origin: navigations elsewhere and
// new windows are refused, and messages from any other page are ignored.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/web_view.hpp"
#include "util/result.hpp"

namespace vantrel::window {

struct GtkWindowOptions {
    std::string label = "main";
    std::string title;
    int width = 1240;
    int height = 840;
    int min_width = 960;
    int min_height = 640;
    std::string content_path = "/index.html";  // asset path loaded at start
};

inline constexpr std::chrono::milliseconds kDropHiddenViewAfter = std::chrono::minutes(2);

struct GtkWebViewOptions {
    // Program name for the desktop (window class), the window's icon name and
    // the folder name of the page's stored data (local storage) and caches.
    std::string application_id;
    std::string application_name;
    GtkWindowOptions window;
    // Loads this loopback address instead of the assets (development builds).
    std::optional<std::string> dev_url;
    bool developer_extras = false;
    std::filesystem::path data_dir;   // the page's local storage
    std::filesystem::path cache_dir;  // WebKit's caches and the tray icon
    std::size_t max_message_bytes = 16 * 1024 * 1024;
    // Event texts handed to the page and not yet taken; past this, events are
    // dropped (each payload is a whole snapshot, the next one repairs it).
    std::size_t max_event_bytes_in_flight = 64 * 1024 * 1024;
    // Once the window has been hidden (closed to the tray) this long, the web
    // view goes and WebKit's web and network processes end with it; showing
    // the window builds it afresh. Kept while the page holds unsaved edits
    // (it answers window.__vantrel_has_unsaved_edits() with true) or waits
    // for an answer to a call.
    std::chrono::milliseconds drop_hidden_view_after = kDropHiddenViewAfter;
};

// The hidden delay set by VANTREL_HIDDEN_VIEW_SECONDS: whole seconds from 0
// to 86400; unset, empty or anything else gives the default.
std::chrono::milliseconds hidden_view_delay(const std::optional<std::string>& seconds_text);

class GtkWebViewApp final : public platform::WebViewApp {
public:
    static constexpr std::string_view kScheme = "vantrel";
    static constexpr std::string_view kOrigin = "vantrel://localhost";

    // Initialises GTK on the calling thread, which becomes the main thread.
    // Errors: no display ("cannot open the display").
    static Result<std::unique_ptr<GtkWebViewApp>> create(GtkWebViewOptions options);
    ~GtkWebViewApp() override;

    void post_main(std::function<void()> fn) override;
    void exit(int code) override;
    // Builds and shows the window, loads the page, calls the set-up hook and
    // runs the GTK main loop until exit().
    Result<int> run() override;
    std::shared_ptr<platform::AppWindow> window(std::string_view label) override;
    platform::Tray* tray() override;
    platform::MainThreadAccess main_thread_access() override;

    struct Impl;

protected:
    void broadcast_to_pages(std::string_view event, const std::string& payload_json) override;

private:
    GtkWebViewApp() = default;
    std::shared_ptr<Impl> impl_;
};

// The script that hands one message to the page's dispatcher; `message_json`
// is one complete JSON object.
std::string page_dispatch_script(std::string_view message_json);

struct PageMessage {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    // Set when the id is usable but the rest is not: the page gets this as
    // the call's rejection.
    std::optional<std::string> problem;
};
// Reads {id, cmd, args} as the page posts it; `args` may be missing or null.
// The error case is a message without a usable id (an integer from 0 to
// 2^53), which cannot be answered at all.
Result<PageMessage> parse_page_message(std::string_view json_text);

}  // namespace vantrel::window
