#pragma once
// A web-view framework for tests: the calling thread plays the main thread,
// events are recorded instead of sent to a page.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake_tray.hpp"
#include "platform/web_view.hpp"

namespace vantrel::platform {

// A window that records the requests made to it.
class FakeWindow final : public AppWindow {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;
    bool is_visible() const override;

    // "show", "hide", "unminimize", "set_focus" in the order asked.
    std::vector<std::string> requests() const;
    void clear_requests();
    bool minimized() const;
    void set_minimized(bool minimized);
    // A window that fails every request from now on.
    void fail_requests(bool fail);

private:
    Status record(const char* what);

    std::string label_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    bool visible_ = true;
    bool minimized_ = false;
    bool fail_ = false;
};

class FakeWebView final : public WebViewApp {
public:
    struct Options {
        bool main_window = true;  // a window labelled "main"
        bool tray = true;
    };
    FakeWebView() : FakeWebView(Options{}) {}
    explicit FakeWebView(Options options);

    struct Event {
        std::string name;
        std::string payload_json;
    };

    // Delivers a call as the page would and runs main-thread work until it is
    // answered or the deadline passes ("no answer" then).
    Result<std::string> invoke(std::string name, nlohmann::json args,
                               std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Runs queued main-thread work until none is left; gives how many tasks ran.
    std::size_t run_pending();

    std::vector<Event> events() const;
    // Waits until an event of that name was emitted (true) or the deadline passed.
    bool wait_for_event(std::string_view name, std::chrono::milliseconds deadline = std::chrono::seconds(30));
    void clear_events();

    void post_main(std::function<void()> fn) override;
    void exit(int code) override;
    Result<int> run() override;
    std::shared_ptr<AppWindow> window(std::string_view label) override;
    Tray* tray() override { return tray_.get(); }

    FakeTray& fake_tray() { return *tray_; }
    std::shared_ptr<FakeWindow> fake_window() { return main_window_; }
    // Plays the user closing the window: the window event handler decides;
    // an unrefused close removes the window. Gives whether it was closed.
    bool request_close();
    // The exit code asked for, if exit() was called.
    std::optional<int> exit_requested() const;

protected:
    void broadcast_to_pages(std::string_view event, const std::string& payload_json) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Event> events_;
    bool exit_requested_ = false;
    int exit_code_ = 0;
    std::shared_ptr<FakeWindow> main_window_;
    std::unique_ptr<FakeTray> tray_;
};

}  // namespace vantrel::platform
