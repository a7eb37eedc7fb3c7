// The window module's entry point: the window and the tray of the program
// that loaded it, built from the values and run with the callbacks of
// platform/window_host.h.
#include <string>

#include "platform/env.hpp"
#include "platform/window_host.h"
#include "window/gtk_web_view.hpp"

namespace vantrel::window {
namespace {

std::string text_or_empty(const char* text) { return text ? text : ""; }

int run_window(const vantrel_window_host& host) {
    GtkWebViewOptions options;
    options.application_id = text_or_empty(host.application_id);
    options.application_name = text_or_empty(host.application_name);
    options.window.label = text_or_empty(host.window_label);
    options.window.title = text_or_empty(host.window_title);
    options.window.width = host.width;
    options.window.height = host.height;
    options.window.min_width = host.min_width;
    options.window.min_height = host.min_height;
    options.window.content_path = text_or_empty(host.content_path);
    if (host.dev_url) options.dev_url = std::string(host.dev_url);
    options.developer_extras = host.developer_extras != 0;
    options.data_dir = text_or_empty(host.data_dir);
    options.cache_dir = text_or_empty(host.cache_dir);
    options.drop_hidden_view_after = hidden_view_delay(platform::env_var("VANTREL_HIDDEN_VIEW_SECONDS"));

    auto created = GtkWebViewApp::create(std::move(options));
    if (!created) {
        host.fail(host.context, created.error().text().c_str());
        return 1;
    }
    platform::WebViewApp& app = **created;
    if (host.attach(host.context, &app) != 0) return 1;

    // Once the loop has ended the page's calls no longer arrive, and work
    // queued for the main thread (answers to the page, tray changes) is
    // dropped; a call whose answer is dropped goes with its page.
    auto code = app.run();
    // The program ends its threads first; the window and the tray go last,
    // on the main thread.
    host.detach(host.context, code ? *code : 1);
    created->reset();
    if (!code) {
        host.fail(host.context, code.error().text().c_str());
        return 1;
    }
    return *code;
}

}  // namespace
}  // namespace vantrel::window

extern "C" int vantrel_window_run(const vantrel_window_host* host) {
    if (!host || !host->fail) return 1;
    if (host->abi != VANTREL_WINDOW_ABI || host->struct_size != sizeof(vantrel_window_host) || !host->attach ||
        !host->detach) {
        host->fail(host->context, "the window module was built for another version of the program");
        return 1;
    }
    return vantrel::window::run_window(*host);
}
