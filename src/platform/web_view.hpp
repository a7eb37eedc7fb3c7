#pragma once
// The web-view application framework as the backend sees it: managed state
// registered by type, one command handler with a one-shot reply channel per
// call, events broadcast to every page and to listeners inside the backend,
// work posted to the main thread, a one-shot set-up hook and exit with a code.
// The window implementation and the headless bridge both provide it.
#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app_window.hpp"
#include "platform/event_sink.hpp"
#include "platform/tray.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::platform {

// The answer channel of one call. Copies share the channel; the first answer
// wins and later ones are ignored. A call whose last handle goes away without
// an answer is rejected, so the page never waits forever.
class CommandReply {
public:
    // Receives the compact JSON text of a success, or the rejection message.
    using Fn = std::function<void(Result<std::string>)>;

    CommandReply() = default;
    explicit CommandReply(Fn fn);

    // `json_text` must be one complete JSON value.
    void resolve_json_text(std::string json_text) const;
    void resolve(const nlohmann::json& value) const;
    void resolve(const nlohmann::ordered_json& value) const;
    void reject(std::string message) const;
    // Resolves or rejects with a command's outcome.
    void answer(Result<std::string> outcome) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;
    // The arguments object. A value that is not an object reads as an object
    // without members.
    nlohmann::json args = nlohmann::json::object();
    CommandReply reply;
};

// The framework's rejection of a name that no command handles.
std::string command_not_found_text(std::string_view name);

// Event names: letters, digits and "-", "/", ":", "_"; not empty.
bool is_valid_event_name(std::string_view name);

class WebViewApp {
public:
    // Answers whether the call was handled. A handled call owns its reply;
    // an unhandled one is rejected with command_not_found_text.
    using CommandHandler = std::function<bool(CommandCall& call)>;
    using EventListener = std::function<void(std::string_view event, const std::string& payload_json)>;
    using SetupHook = std::function<Status(WebViewApp& app)>;
    // Called on the main thread; may refuse a close request.
    using WindowEventHandler = std::function<void(AppWindow& window, WindowEvent& event)>;

    struct Asset {
        std::string content_type;
        std::string body;
    };
    using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

    WebViewApp() = default;
    WebViewApp(const WebViewApp&) = delete;
    WebViewApp& operator=(const WebViewApp&) = delete;
    virtual ~WebViewApp() = default;

    // Managed state: one shared object per type, registered before run().
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        managed_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(mutex_);
        auto it = managed_.find(std::type_index(typeid(T)));
        if (it == managed_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    void set_command_handler(CommandHandler handler);
    // For calls that need nothing of the main thread: this handler answers
    // them on whichever thread they arrive (true) or leaves them to the main
    // thread's handler (false, the call untouched). It must not block.
    void set_any_thread_handler(CommandHandler handler);
    void set_setup(SetupHook hook);
    void set_asset_resolver(AssetResolver resolver);
    void set_window_event_handler(WindowEventHandler handler);

    // Broadcasts to every page, then to the backend's listeners of that name.
    // Never blocks; an invalid name is an error and nothing is sent.
    Status emit(std::string_view event, std::string payload_json);
    // The application handle that lower layers emit through.
    EventSink event_sink();
    void listen(std::string event, EventListener listener);

    // Queues work for the main thread; never waits for it.
    virtual void post_main(std::function<void()> fn) = 0;
    // True on the thread that runs (or will run) the event loop.
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }
    // The window with that label; nothing when there is none (the headless
    // bridge has no windows).
    virtual std::shared_ptr<AppWindow> window(std::string_view label) { return nullptr; }
    // Whether the user can see the page of the window with that label: the
    // window exists and is shown. The headless bridge, which has no windows,
    // counts a page connected to its event socket. Callable from any thread.
    virtual bool page_visible(std::string_view window_label);
    // The tray; nothing where the framework has none (headless).
    virtual Tray* tray() { return nullptr; }
    // How tray entries reach the main thread. The default goes through this
    // object, so it must outlive them; an implementation may give a handle
    // that outlives it.
    virtual MainThreadAccess main_thread_access();
    // Asks the event loop to end; run() then returns `code`.
    virtual void exit(int code) = 0;
    // Calls the set-up hook once, then runs the event loop on the calling
    // (main) thread until exit(). A failed set-up ends it with that error.
    virtual Result<int> run() = 0;

protected:
    // Runs on the main thread: hands the call to the handler and rejects what
    // it does not handle.
    void deliver_call(CommandCall call);
    // Offers the call to the any-thread handler on the calling thread; false
    // when it is for the main thread (deliver_call), the call untouched.
    bool deliver_call_here(CommandCall& call);
    // Calls the set-up hook once; the calling thread becomes the main thread.
    Status run_setup();
    // Hands a window event to the handler; without one nothing is refused.
    void handle_window_event(AppWindow& window, WindowEvent& event);
    std::optional<Asset> resolve_asset(std::string_view path) const;
    // Sends one event's text to every page of this implementation.
    virtual void broadcast_to_pages(std::string_view event, const std::string& payload_json) = 0;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> managed_;
    CommandHandler handler_;
    std::shared_ptr<const CommandHandler> any_thread_handler_;
    SetupHook setup_;
    AssetResolver assets_;
    WindowEventHandler window_events_;
    std::atomic<std::thread::id> main_thread_{std::this_thread::get_id()};
    std::vector<std::pair<std::string, std::shared_ptr<const EventListener>>> listeners_;
};

}  // namespace vantrel::platform
