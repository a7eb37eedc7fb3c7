#include "window/gtk_web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "window/glib_main_queue.hpp"
#include "window/gtk_tray.hpp"
#include "platform/events.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace vantrel::window {

using platform::AppWindow;
using platform::CommandCall;
using platform::CommandReply;
using platform::MainThreadAccess;
using platform::Tray;
using platform::WindowEvent;
namespace {

constexpr double kMaxPageId = 9007199254740992.0;  // 2^53: every integer up to it is exact in JS

// Event bytes handed to the page and not yet taken, given back when the
// evaluation ends (or never starts).
class InFlight {
public:
    InFlight() = default;
    InFlight(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t bytes)
        : counter_(std::move(counter)), bytes_(bytes) {}
    InFlight(InFlight&& other) noexcept
        : counter_(std::move(other.counter_)), bytes_(std::exchange(other.bytes_, 0)) {}
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight() {
        if (counter_ && bytes_) counter_->fetch_sub(bytes_);
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> counter_;
    std::size_t bytes_ = 0;
};

struct Evaluation {
    InFlight ticket;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A page that is not ready yet (no dispatcher) or gone: nothing to do.
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    delete static_cast<Evaluation*>(data);
}

// Sets an environment variable for the span of one scope and puts back what
// was there, so processes started later see the user's own environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = g_getenv(name)) old_ = old;
        g_setenv(name, value, TRUE);
    }
    ~ScopedEnv() {
        if (old_) g_setenv(name_, old_->c_str(), TRUE);
        else g_unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The page is one small application: the settings that cost memory and give
// it nothing are off. Without GPU compositing WebKit paints the page into
// the window directly instead of keeping composited layer buffers (which
// without a GPU are software GL buffers of the whole window); WebGL is not
// used; there is no history to keep pages in.
void apply_memory_settings(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The web view's libraries stay loaded when the view goes, and the pages of
// them this process touched stay resident; with the web process gone they
// are no longer shared with it, so they count in full. They are clean
// copies of the files: the kernel may take them back and fault them in again
// when a view is built. Freed heap goes back to the system too.
void release_view_memory() {
    ::malloc_trim(0);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string_view path(line.c_str() + slash, line.size() - slash);
        auto name = path.substr(path.rfind('/') + 1);
        if (!starts_with(name, "libwebkit2gtk-") && !starts_with(name, "libjavascriptcoregtk-") &&
            !starts_with(name, "libflite"))
            continue;
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] == 'w') continue;
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT);
    }
}

// Asked of the page before its view is dropped; a page without the probe
// has nothing of its own to lose.
constexpr std::string_view kUnsavedEditsProbe =
    "typeof window.__vantrel_has_unsaved_edits==='function'&&window.__vantrel_has_unsaved_edits()===true";

}  // namespace

std::chrono::milliseconds hidden_view_delay(const std::optional<std::string>& seconds_text) {
    if (!seconds_text || seconds_text->empty() || seconds_text->size() > 5) return kDropHiddenViewAfter;
    long seconds = 0;
    for (char c : *seconds_text) {
        if (c < '0' || c > '9') return kDropHiddenViewAfter;
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > 86400) return kDropHiddenViewAfter;
    return std::chrono::seconds(seconds);
}

std::string page_dispatch_script(std::string_view message_json) {
    std::string script;
    script.reserve(message_json.size() + 64);
    script.append("window.__vantrel_dispatch&&window.__vantrel_dispatch(").append(message_json).append(")");
    return script;
}

Result<PageMessage> parse_page_message(std::string_view json_text) {
    auto parsed = util::parse_json_strict(json_text);
    if (!parsed || !parsed->is_object()) return make_error("the message must be a JSON object");
    auto id = parsed->find("id");
    if (id == parsed->end() || !id->is_number()) return make_error("the message has no id");
    std::uint64_t id_value = 0;
    if (id->is_number_unsigned()) {
        id_value = id->get<std::uint64_t>();
        if (id_value > static_cast<std::uint64_t>(kMaxPageId)) return make_error("the message has no usable id");
    } else {
        double value = id->get<double>();
        if (!std::isfinite(value) || value < 0 || value > kMaxPageId || std::floor(value) != value)
            return make_error("the message has no usable id");
        id_value = static_cast<std::uint64_t>(value);
    }
    PageMessage message;
    message.id = id_value;
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string()) {
        message.problem = "`cmd` must be a string";
        return message;
    }
    message.cmd = cmd->get<std::string>();
    if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
        if (!args->is_object()) {
            message.problem = "`args` must be an object";
            return message;
        }
        message.args = std::move(*args);
    }
    return message;
}

class GtkAppWindow;

struct GtkWebViewApp::Impl : std::enable_shared_from_this<Impl> {
    GtkWebViewOptions options;
    std::shared_ptr<GlibMainQueue> queue = GlibMainQueue::create();
    GtkWebViewApp* owner = nullptr;  // main thread only; cleared when the owner goes
    GMainLoop* loop = nullptr;
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_code{0};

    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkAppWindow> main_window;
    std::unique_ptr<AppIndicatorTray> tray;

    std::uint64_t page_generation = 0;  // main thread; a new page starts a new one
    std::shared_ptr<std::atomic<std::size_t>> event_bytes = std::make_shared<std::atomic<std::size_t>>(0);

    ~Impl();

    std::string page_origin() const { return options.dev_url ? *options.dev_url : std::string(kOrigin); }
    bool is_own_uri(std::string_view uri) const {
        std::string origin = page_origin();
        if (uri == origin) return true;
        if (!starts_with(uri, origin)) return false;
        char next = uri[origin.size()];
        return next == '/' || next == '?' || next == '#';
    }
    bool own_page_loaded() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && is_own_uri(uri);
    }

    void evaluate(const std::string& script, InFlight ticket) {
        if (!view) return;
        auto* data = new Evaluation{std::move(ticket)};
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, on_evaluated, data);
    }

    void build_window();
    void make_context();
    void build_view();
    void drop_view();
    // The hidden window's view: dropped after the delay unless the page
    // still needs it (then asked again after another delay).
    guint drop_timer = 0;
    std::uint64_t drop_round = 0;  // a new round voids an answer of the page's probe
    std::size_t calls_in_flight = 0;  // of the current page
    bool window_hidden() const { return window && !gtk_widget_get_visible(window); }
    void schedule_drop();
    void cancel_drop();
    void consider_drop();
    static gboolean on_drop_timer(gpointer data);
    static void on_unsaved_answer(GObject* source, GAsyncResult* result, gpointer data);
    void call_finished(std::uint64_t generation, std::uint64_t id, Result<std::string> outcome);
    void on_page_message(std::string text, std::optional<std::uint64_t> id);
    void answer(std::uint64_t generation, std::uint64_t id, Result<std::string> outcome);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_visibility(GtkWidget* widget, gpointer data);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);

    // Whether the user can see the page: the window is shown and not
    // minimised. The page hears of each change (and of the state after each
    // load), and stops its animation while hidden.
    // The last state event handed to the current page: set where events are
    // sent, cleared when a page loads.
    std::mutex state_script_mutex;
    std::string last_state_script;

    bool iconified = false;
    std::optional<bool> told_visible;
    bool window_shown() const { return window && gtk_widget_get_visible(window) && !iconified; }
    void tell_page_visibility(bool always);
};

// The window "main". Requests from another thread go through the main loop;
// the window may be gone by the time they run.
class GtkAppWindow final : public AppWindow {
public:
    GtkAppWindow(std::string label, std::weak_ptr<GtkWebViewApp::Impl> impl, std::shared_ptr<GlibMainQueue> queue)
        : label_(std::move(label)), impl_(std::move(impl)), queue_(std::move(queue)) {}

    const std::string& label() const override { return label_; }
    Status show() override {
        return request([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
    }
    Status hide() override {
        return request([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }
    Status unminimize() override {
        return request([](GtkWindow* w) { gtk_window_deiconify(w); });
    }
    Status set_focus() override {
        return request([](GtkWindow* w) { gtk_window_present(w); });
    }
    bool is_visible() const override { return visible_.load(); }

    void set_visible(bool visible) { visible_.store(visible); }
    void set_gone() { gone_.store(true); }

private:
    template <class F>
    Status request(F change) {
        if (gone_.load()) return make_error("the window " + label_ + " is gone");
        auto run = [impl = impl_, change] {
            auto self = impl.lock();
            if (self && self->window) change(GTK_WINDOW(self->window));
        };
        if (queue_->on_main_thread()) run();
        else queue_->post(std::move(run));
        return {};
    }

    std::string label_;
    std::weak_ptr<GtkWebViewApp::Impl> impl_;
    std::shared_ptr<GlibMainQueue> queue_;
    std::atomic<bool> visible_{false};
    std::atomic<bool> gone_{false};
};

GtkWebViewApp::Impl::~Impl() {
    if (drop_timer) g_source_remove(drop_timer);
    if (window) {
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(window);
        g_object_unref(window);
    }
    if (content) {
        g_signal_handlers_disconnect_by_data(content, this);
        g_object_unref(content);
    }
    if (context) g_object_unref(context);
    if (loop) g_main_loop_unref(loop);
}

void GtkWebViewApp::Impl::build_window() {
    const auto& w = options.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    // The installed theme icon of the same name, so the task switcher shows it.
    if (!options.application_id.empty()) gtk_window_set_icon_name(GTK_WINDOW(window), options.application_id.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "show", G_CALLBACK(on_visibility), this);
    g_signal_connect(window, "hide", G_CALLBACK(on_visibility), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);

    main_window = std::make_shared<GtkAppWindow>(w.label, weak_from_this(), queue);
    build_view();
    gtk_widget_show_all(window);
}

void GtkWebViewApp::Impl::build_view() {
    if (!context) make_context();
    // The web process is started for this view's first load and reads
    // JavaScriptCore's options from its environment: the page's scripts are
    // small and short, and the optimising compilers' code and profiles
    // (6 to 8 MiB) buy them nothing; the first-tier compiler stays. A
    // user's own setting wins; processes started later see the user's
    // environment.
    std::optional<ScopedEnv> no_optimising_jit;
    if (!g_getenv("JSC_useDFGJIT")) no_optimising_jit.emplace("JSC_useDFGJIT", "0");
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    apply_memory_settings(settings);
    webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    std::string uri = options.dev_url ? *options.dev_url : std::string(kOrigin) + options.window.content_path;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(view));
}

void GtkWebViewApp::Impl::drop_view() {
    cancel_drop();
    if (!view) return;
    WebKitWebView* old = view;
    g_signal_handlers_disconnect_by_data(old, this);
    view = nullptr;
    // Answers and events meant for the old page go nowhere.
    ++page_generation;
    calls_in_flight = 0;
    told_visible.reset();
    {
        std::lock_guard lock(state_script_mutex);
        last_state_script.clear();
    }
    // The window held the only lasting reference: the view goes, and with
    // it its web process. The context (and its network process) follows.
    gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(old));
    if (context) {
        g_object_unref(context);
        context = nullptr;
    }
    // Once the view's last evaluations have ended, hand back what it leaves
    // behind in this process.
    g_timeout_add_seconds(2, [](gpointer) -> gboolean {
        release_view_memory();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

void GtkWebViewApp::Impl::schedule_drop() {
    cancel_drop();
    auto ms = options.drop_hidden_view_after.count();
    drop_timer = g_timeout_add(static_cast<guint>(std::min<long long>(ms, G_MAXUINT)), on_drop_timer, this);
}

void GtkWebViewApp::Impl::cancel_drop() {
    ++drop_round;
    if (drop_timer) g_source_remove(drop_timer);
    drop_timer = 0;
}

gboolean GtkWebViewApp::Impl::on_drop_timer(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->drop_timer = 0;
    self->consider_drop();
    return G_SOURCE_REMOVE;
}

namespace {
struct UnsavedProbe {
    std::weak_ptr<GtkWebViewApp::Impl> impl;
    std::uint64_t round = 0;
};
}  // namespace

void GtkWebViewApp::Impl::consider_drop() {
    if (!view || !window_hidden()) return;
    if (calls_in_flight > 0) {
        schedule_drop();  // its answer would be lost
        return;
    }
    if (!own_page_loaded()) {
        drop_view();
        return;
    }
    auto* probe = new UnsavedProbe{weak_from_this(), drop_round};
    webkit_web_view_evaluate_javascript(view, kUnsavedEditsProbe.data(), static_cast<gssize>(kUnsavedEditsProbe.size()),
                                        nullptr, nullptr, nullptr, on_unsaved_answer, probe);
}

void GtkWebViewApp::Impl::on_unsaved_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<UnsavedProbe> probe(static_cast<UnsavedProbe*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A page that cannot answer has no edits it could keep.
    const bool unsaved = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto self = probe->impl.lock();
    // Shown again (or hidden anew) meanwhile: that round decides.
    if (!self || probe->round != self->drop_round || !self->window_hidden()) return;
    // A call the page sent while it was asked waits for its answer too.
    if (unsaved || self->calls_in_flight > 0) self->schedule_drop();
    else self->drop_view();
}

// A context per view: dropping the view drops its context too, so WebKit's
// network process ends with the web process.
void GtkWebViewApp::Impl::make_context() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.empty() ? nullptr : options.data_dir.c_str(), "base-cache-directory",
        options.cache_dir.empty() ? nullptr : options.cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The web content runs in WebKit's bubblewrap sandbox.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkWebViewApp::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    // Only the one host; the path is looked up exactly as it came.
    if (self->owner && path && starts_with(uri, std::string(kOrigin) + "/")) asset = self->owner->resolve_asset(path);
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(asset->body.size());
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkWebViewApp::Impl::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only our own page may call commands.
    if (!self->own_page_loaded()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::optional<std::uint64_t> id;
    if (jsc_value_is_object(value)) {
        JSCValue* id_value = jsc_value_object_get_property(value, "id");
        if (id_value && jsc_value_is_number(id_value)) {
            double d = jsc_value_to_double(id_value);
            if (std::isfinite(d) && d >= 0 && d <= kMaxPageId && std::floor(d) == d) id = static_cast<std::uint64_t>(d);
        }
        if (id_value) g_object_unref(id_value);
    }
    char* json = jsc_value_to_json(value, 0);
    std::string text = json ? json : "";
    g_free(json);
    self->on_page_message(std::move(text), id);
}

void GtkWebViewApp::Impl::on_page_message(std::string text, std::optional<std::uint64_t> id) {
    std::uint64_t generation = page_generation;
    if (text.size() > options.max_message_bytes) {
        if (id) answer(generation, *id, make_error("the message is too large"));
        return;
    }
    auto message = parse_page_message(text);
    if (!message) return;  // nothing to answer to
    if (message->problem) {
        answer(generation, message->id, make_error(*message->problem));
        return;
    }
    if (!owner) return;
    CommandCall call;
    call.name = std::move(message->cmd);
    call.args = std::move(message->args);
    std::weak_ptr<Impl> weak = weak_from_this();
    auto call_id = message->id;
    call.reply = CommandReply([weak, queue = queue, generation, call_id](Result<std::string> outcome) {
        // Answers may come from any thread; the page is only touched on the
        // main thread, and only while the page that asked is still loaded.
        // An answer given on the main thread (an immediate command) goes to
        // the page at once, without another trip through the loop.
        if (queue->on_main_thread()) {
            if (auto self = weak.lock()) self->call_finished(generation, call_id, std::move(outcome));
            return;
        }
        queue->post([weak, generation, call_id, outcome = std::move(outcome)]() mutable {
            if (auto self = weak.lock()) self->call_finished(generation, call_id, std::move(outcome));
        });
    });
    ++calls_in_flight;
    owner->deliver_call(std::move(call));
}

void GtkWebViewApp::Impl::call_finished(std::uint64_t generation, std::uint64_t id, Result<std::string> outcome) {
    if (generation == page_generation && calls_in_flight > 0) --calls_in_flight;
    answer(generation, id, std::move(outcome));
}

void GtkWebViewApp::Impl::answer(std::uint64_t generation, std::uint64_t id, Result<std::string> outcome) {
    if (generation != page_generation) return;  // a reloaded page did not ask
    std::string message = "{\"id\":" + std::to_string(id);
    if (outcome) message.append(",\"ok\":true,\"value\":").append(*outcome).append("}");
    else message.append(",\"ok\":false,\"error\":").append(util::dump_json(util::Json(outcome.error().text()))).append("}");
    evaluate(page_dispatch_script(message), {});
}

gboolean GtkWebViewApp::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && self->is_own_uri(uri)) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean GtkWebViewApp::Impl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    bool allow = false;
    if (self->own_page_loaded()) {
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            // The microphone for recordings; never the camera or the screen.
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            allow = webkit_user_media_permission_is_for_audio_device(media) &&
                    !webkit_user_media_permission_is_for_video_device(media) &&
                    !webkit_user_media_permission_is_for_display_device(media);
        } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
                   WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
            allow = true;
        }
    }
    if (allow) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

void GtkWebViewApp::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++self->page_generation;
        self->calls_in_flight = 0;
        std::lock_guard lock(self->state_script_mutex);
        self->last_state_script.clear();  // a new page has seen no state yet
    }
    if (event == WEBKIT_LOAD_FINISHED) self->tell_page_visibility(true);
}

void GtkWebViewApp::Impl::tell_page_visibility(bool always) {
    const bool visible = window_shown();
    if (!always && told_visible == visible) return;
    told_visible = visible;
    if (!own_page_loaded()) return;
    evaluate(std::string("window.__vantrel_window_visible&&window.__vantrel_window_visible(") +
                 (visible ? "true" : "false") + ")",
             {});
}

gboolean GtkWebViewApp::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->owner || !self->main_window) return FALSE;
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    self->owner->handle_window_event(*self->main_window, event);
    return event.close_prevented() ? TRUE : FALSE;
}

void GtkWebViewApp::Impl::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->main_window) {
        self->main_window->set_visible(false);
        self->main_window->set_gone();
    }
    self->cancel_drop();
    self->view = nullptr;
    // Closing the only window (when the close was not refused) ends the app.
    if (self->owner) self->owner->exit(0);
}

void GtkWebViewApp::Impl::on_visibility(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const bool shown = gtk_widget_get_visible(widget);
    if (self->main_window) self->main_window->set_visible(shown);
    if (shown) {
        self->cancel_drop();
        if (!self->view && !self->exit_requested.load()) self->build_view();
    } else if (self->view) {
        self->schedule_drop();
    }
    self->tell_page_visibility(false);
}

gboolean GtkWebViewApp::Impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->tell_page_visibility(false);
    return FALSE;
}

namespace {

// The page is drawn in software (the acceleration policy is "never"), yet
// GDK probes GLX when it opens the display and WebKit opens an EGL display
// in this process to look for a render node; each loads the GL driver,
// which under Mesa's software rasteriser brings in all of LLVM (about
// 20 MiB, relocated). The web process keeps its own GL: it is started
// later, with the environment as it was.
void keep_gl_out_of_this_process() {
    using GetDisplay = void* (*)(void*);
    void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!egl) return;
    if (auto get_display = reinterpret_cast<GetDisplay>(::dlsym(egl, "eglGetDisplay"))) {
        // The dispatcher reads its vendor list once, at the first call.
        ScopedEnv no_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
        (void)get_display(nullptr);
    }
    ::dlclose(egl);
}

}  // namespace

Result<std::unique_ptr<GtkWebViewApp>> GtkWebViewApp::create(GtkWebViewOptions options) {
    if (!options.application_id.empty()) g_set_prgname(options.application_id.c_str());
    if (!options.application_name.empty()) g_set_application_name(options.application_name.c_str());
    keep_gl_out_of_this_process();
    {
        ScopedEnv no_gl("GDK_GL", "disable");
        if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    }

    std::unique_ptr<GtkWebViewApp> app(new GtkWebViewApp());
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->owner = app.get();
    impl->loop = g_main_loop_new(nullptr, FALSE);

    for (const auto& dir : {impl->options.data_dir, impl->options.cache_dir}) {
        if (dir.empty()) continue;
        if (auto st = util::ensure_private_dir(dir); !st)
            return make_error("Failed to create " + dir.string() + ": " + st.error().text());
    }
    impl->make_context();

    // The page's messages arrive here whichever view is current: the
    // handler outlives a dropped view.
    impl->content = webkit_user_content_manager_new();
    g_signal_connect(impl->content, "script-message-received::vantrel", G_CALLBACK(Impl::on_script_message),
                     impl.get());
    webkit_user_content_manager_register_script_message_handler(impl->content, "vantrel");

    impl->tray = std::make_unique<AppIndicatorTray>(impl->queue, impl->options.cache_dir / "tray");
    app->impl_ = std::move(impl);
    return app;
}

GtkWebViewApp::~GtkWebViewApp() {
    if (!impl_) return;
    impl_->owner = nullptr;
    impl_->queue->close();
    impl_->tray.reset();
}

void GtkWebViewApp::post_main(std::function<void()> fn) { impl_->queue->post(std::move(fn)); }

void GtkWebViewApp::exit(int code) {
    bool expected = false;
    if (!impl_->exit_requested.compare_exchange_strong(expected, true)) return;
    impl_->exit_code.store(code);
    GMainLoop* loop = impl_->loop;
    impl_->queue->post([loop] { g_main_loop_quit(loop); });
}

Result<int> GtkWebViewApp::run() {
    impl_->queue->set_main_thread();
    if (!impl_->window) impl_->build_window();
    if (auto st = run_setup(); !st) return std::move(st).error();
    if (!impl_->exit_requested.load()) g_main_loop_run(impl_->loop);
    // Work queued after the loop ended never runs; calls still waiting are
    // rejected as their replies go.
    impl_->queue->close();
    return impl_->exit_code.load();
}

std::shared_ptr<AppWindow> GtkWebViewApp::window(std::string_view label) {
    if (impl_->main_window && impl_->main_window->label() == label) return impl_->main_window;
    return nullptr;
}

Tray* GtkWebViewApp::tray() { return impl_->tray.get(); }

MainThreadAccess GtkWebViewApp::main_thread_access() { return impl_->queue->access(); }

void GtkWebViewApp::broadcast_to_pages(std::string_view event, const std::string& payload_json) {
    std::string message;
    message.reserve(payload_json.size() + event.size() + 32);
    message.append("{\"event\":\"").append(event).append("\",\"payload\":").append(payload_json).append("}");
    std::string script = page_dispatch_script(message);
    std::size_t bytes = script.size();
    auto& counter = *impl_->event_bytes;
    if (counter.fetch_add(bytes) + bytes > impl_->options.max_event_bytes_in_flight) {
        counter.fetch_sub(bytes);
        return;
    }
    InFlight ticket(impl_->event_bytes, bytes);
    // The state goes out on every watch tick; a copy equal to the one the page
    // already holds would only wake the main loop and WebKit for nothing. The
    // lock spans the post, so states reach the page in the order compared.
    std::unique_lock<std::mutex> state_lock;
    if (event == platform::kEventState) {
        state_lock = std::unique_lock(impl_->state_script_mutex);
        if (impl_->last_state_script == script) return;
        impl_->last_state_script = script;
    }
    std::weak_ptr<Impl> weak = impl_;
    impl_->queue->post([weak, script = std::move(script), ticket = std::make_shared<InFlight>(std::move(ticket))] {
        auto self = weak.lock();
        if (!self) return;
        self->evaluate(script, std::move(*ticket));
    });
}

}  // namespace vantrel::window
