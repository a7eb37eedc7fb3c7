/*
 * Routes command calls to handlers and events to pages and listeners, and implements the one-shot
 * reply. A call can be offered to deliver_call_here on the arriving thread; if that returns false,
 * deliver_call gives it to the main handler. Handlers, hooks and listeners are stored under mutex_
 * but copied or moved out and run after it is released, so they may call back into this object
 * without deadlocking.
 */
#include "platform/web_view.hpp"

#include "util/json.hpp"

namespace vantrel::platform {

// Shared by the copies of one reply. The exchange on done lets exactly one caller through, even
// when two threads answer at once.
struct CommandReply::State {
    Fn fn;
    std::atomic<bool> done{false};

    void send(Result<std::string> outcome) {
        if (done.exchange(true)) return;
        if (fn) fn(std::move(outcome));
    }
    // Runs when the last copy is dropped, on whichever thread drops it, so fn may be called there.
    ~State() {
        if (!done.load()) send(make_error("The command ended without an answer"));
    }
};

CommandReply::CommandReply(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

void CommandReply::resolve_json_text(std::string json_text) const {
    if (state_) state_->send(std::move(json_text));
}
void CommandReply::resolve(const nlohmann::json& value) const { resolve_json_text(util::dump_json(value)); }
void CommandReply::resolve(const nlohmann::ordered_json& value) const { resolve_json_text(util::dump_json(value)); }
void CommandReply::reject(std::string message) const {
    if (state_) state_->send(make_error(std::move(message)));
}
void CommandReply::answer(Result<std::string> outcome) const {
    if (state_) state_->send(std::move(outcome));
}
// A default-constructed reply has no state: it counts as answered, and answers given to it are
// dropped.
bool CommandReply::answered() const { return !state_ || state_->done.load(); }

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void WebViewApp::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void WebViewApp::set_any_thread_handler(CommandHandler handler) {
    // An empty handler is stored as null, which deliver_call_here tests. The shared pointer lets
    // that method copy a pointer under the lock instead of the whole function.
    auto shared = handler ? std::make_shared<const CommandHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    any_thread_handler_ = std::move(shared);
}

void WebViewApp::set_setup(SetupHook hook) {
    std::lock_guard lock(mutex_);
    setup_ = std::move(hook);
}

void WebViewApp::set_asset_resolver(AssetResolver resolver) {
    std::lock_guard lock(mutex_);
    assets_ = std::move(resolver);
}

void WebViewApp::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    window_events_ = std::move(handler);
}

// The event goes by reference, so what the handler changes in it is seen by the caller.
void WebViewApp::handle_window_event(AppWindow& window, WindowEvent& event) {
    WindowEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = window_events_;
    }
    if (handler) handler(window, event);
}

bool WebViewApp::page_visible(std::string_view window_label) {
    auto shown = window(window_label);
    return shown && shown->is_visible();
}

MainThreadAccess WebViewApp::main_thread_access() {
    return {[this](std::function<void()> fn) { post_main(std::move(fn)); }, [this] { return on_main_thread(); }};
}

Status WebViewApp::emit(std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event)) return make_error("invalid event name");
    broadcast_to_pages(event, payload_json);
    // A snapshot in order of registration: a listener added during delivery misses this event, and
    // the shared pointers keep the functions alive while they run.
    std::vector<std::shared_ptr<const EventListener>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, fn] : listeners_)
            if (name == event) targets.push_back(fn);
    }
    for (const auto& fn : targets) (*fn)(event, payload_json);
    return {};
}

// The sink captures this object by plain pointer, so it must not be used after the object is gone.
EventSink WebViewApp::event_sink() {
    return EventSink([this](std::string_view event, std::string payload) { return emit(event, std::move(payload)); });
}

void WebViewApp::listen(std::string event, EventListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(std::move(event), std::make_shared<const EventListener>(std::move(listener)));
}

bool WebViewApp::deliver_call_here(CommandCall& call) {
    std::shared_ptr<const CommandHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = any_thread_handler_;
    }
    if (!handler) return false;
    try {
        return (*handler)(call);
    } catch (const std::exception& ex) {
        // A call whose handler threw counts as handled, so it is not passed on to the main handler
        // as well. If the handler had already answered, this rejection is ignored.
        call.reply.reject(ex.what());
        return true;
    }
}

void WebViewApp::deliver_call(CommandCall call) {
    CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    bool handled = false;
    try {
        // With no handler set this stays false, and the call is rejected as not found.
        handled = handler && handler(call);
    } catch (const std::exception& ex) {
        // A handler must not take the process down with it.
        call.reply.reject(ex.what());
        return;
    }
    if (!handled) call.reply.reject(command_not_found_text(call.name));
}

Status WebViewApp::run_setup() {
    // Stored before the hook runs, so on_main_thread() is already true inside it even if the
    // object was built on another thread.
    main_thread_.store(std::this_thread::get_id());
    SetupHook hook;
    {
        std::lock_guard lock(mutex_);
        // Takes the hook out and leaves an empty one, so a second call returns success without
        // running it again.
        hook = std::exchange(setup_, nullptr);
    }
    if (!hook) return {};
    return hook(*this);
}

std::optional<WebViewApp::Asset> WebViewApp::resolve_asset(std::string_view path) const {
    AssetResolver resolver;
    {
        std::lock_guard lock(mutex_);
        resolver = assets_;
    }
    // Without a resolver every path gives nothing.
    if (!resolver) return std::nullopt;
    return resolver(path);
}

}  // namespace vantrel::platform
