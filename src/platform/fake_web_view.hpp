#pragma once
// A web-view framework for tests: the calling thread plays the main thread,
// events are recorded instead of sent to a page.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/web_view.hpp"

namespace vantrel::platform {

class FakeWebView final : public WebViewApp {
public:
    struct Event {
        std::string name;
        std::string payload_json;
    };

    // Delivers a call as the page would and runs main-thread work until it is
    // answered or the deadline passes ("no answer" then).
    Result<std::string> invoke(std::string name, nlohmann::json args,
                               std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Runs queued main-thread work until none is left.
    void run_pending();

    std::vector<Event> events() const;
    // Waits until an event of that name was emitted (true) or the deadline passed.
    bool wait_for_event(std::string_view name, std::chrono::milliseconds deadline = std::chrono::seconds(30));
    void clear_events();

    void post_main(std::function<void()> fn) override;
    void exit(int code) override;
    Result<int> run() override;

protected:
    void broadcast_to_pages(std::string_view event, const std::string& payload_json) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Event> events_;
    bool exit_requested_ = false;
    int exit_code_ = 0;
};

}  // namespace vantrel::platform
