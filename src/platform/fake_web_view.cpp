#include "platform/fake_web_view.hpp"

#include <memory>
#include <optional>

namespace vantrel::platform {

Result<std::string> FakeWebView::invoke(std::string name, nlohmann::json args, std::chrono::milliseconds deadline) {
    auto slot = std::make_shared<std::optional<Result<std::string>>>();
    CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.reply = CommandReply([this, slot](Result<std::string> outcome) {
        {
            std::lock_guard lock(mutex_);
            *slot = std::move(outcome);
        }
        cv_.notify_all();
    });
    deliver_call(std::move(call));

    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait_until(lock, until, [&] { return slot->has_value() || !tasks_.empty(); });
            if (slot->has_value()) return std::move(**slot);
            if (tasks_.empty()) return make_error("no answer");
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void FakeWebView::run_pending() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

std::vector<FakeWebView::Event> FakeWebView::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool FakeWebView::wait_for_event(std::string_view name, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] {
        for (const auto& e : events_)
            if (e.name == name) return true;
        return false;
    });
}

void FakeWebView::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void FakeWebView::post_main(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    cv_.notify_all();
}

void FakeWebView::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (!exit_requested_) {
            exit_requested_ = true;
            exit_code_ = code;
        }
    }
    cv_.notify_all();
}

Result<int> FakeWebView::run() {
    if (auto st = run_setup(); !st) return std::move(st).error();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return exit_requested_ || !tasks_.empty(); });
            if (exit_requested_) return exit_code_;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void FakeWebView::broadcast_to_pages(std::string_view event, const std::string& payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload_json});
    }
    cv_.notify_all();
}

}  // namespace vantrel::platform
