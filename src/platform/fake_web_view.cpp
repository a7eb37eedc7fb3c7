/*
 * Plays a web-view application without a page. Work posted through post_main waits in a queue
 * until invoke, run_pending or run takes it and runs it on its own calling thread. Waiters share
 * one condition variable, which is notified after a new task, event, exit request or answer. Tasks
 * run with the mutex released, so they can post more work or emit events.
 */
#include "platform/fake_web_view.hpp"

#include <memory>
#include <optional>

namespace vantrel::platform {

Status FakeWindow::record(const char* what) {
    std::lock_guard lock(mutex_);
    // A failed request is not recorded, so requests() lists only those that succeeded.
    if (fail_) return make_error("the window is gone");
    requests_.emplace_back(what);
    return {};
}

Status FakeWindow::show() {
    // record() takes and releases the mutex itself, so it must finish before the lock below;
    // std::mutex is not recursive. A failure returns here and leaves the visibility unchanged.
    VANTREL_TRY_STATUS(record("show"));
    std::lock_guard lock(mutex_);
    visible_ = true;
    return {};
}

Status FakeWindow::hide() {
    VANTREL_TRY_STATUS(record("hide"));
    std::lock_guard lock(mutex_);
    visible_ = false;
    return {};
}

Status FakeWindow::unminimize() {
    VANTREL_TRY_STATUS(record("unminimize"));
    std::lock_guard lock(mutex_);
    minimized_ = false;
    return {};
}

Status FakeWindow::set_focus() { return record("set_focus"); }

bool FakeWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

std::vector<std::string> FakeWindow::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeWindow::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool FakeWindow::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}

void FakeWindow::set_minimized(bool minimized) {
    std::lock_guard lock(mutex_);
    minimized_ = minimized;
}

void FakeWindow::fail_requests(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

FakeWebView::FakeWebView(Options options) {
    if (options.main_window) main_window_ = std::make_shared<FakeWindow>("main");
    if (options.tray) tray_ = std::make_unique<FakeTray>(main_thread_access());
}

std::shared_ptr<AppWindow> FakeWebView::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (main_window_ && label == main_window_->label()) return main_window_;
    return nullptr;
}

bool FakeWebView::request_close() {
    std::shared_ptr<FakeWindow> w;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the window alive while the handler runs without the lock, so the handler
        // can call window() or post_main().
        w = main_window_;
    }
    if (!w) return false;
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    handle_window_event(*w, event);
    if (event.close_prevented()) return false;
    std::lock_guard lock(mutex_);
    main_window_.reset();
    return true;
}

std::optional<int> FakeWebView::exit_requested() const {
    std::lock_guard lock(mutex_);
    // A separate flag is needed because 0 is a valid exit code.
    if (!exit_requested_) return std::nullopt;
    return exit_code_;
}

Result<std::string> FakeWebView::invoke(std::string name, nlohmann::json args, std::chrono::milliseconds deadline) {
    // The reply shares ownership of the slot, so an answer arriving after the deadline still has
    // somewhere to go. It also captures `this`, so it must not be used once the view is gone.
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
            // The answer is checked before the queue, so tasks still waiting when it arrives stay
            // queued for a later run_pending() or run().
            if (slot->has_value()) return std::move(**slot);
            // An empty queue here means the deadline passed. The deadline only limits waiting: a
            // queued task still runs after it, and a slow one can overrun it.
            if (tasks_.empty()) return make_error("no answer");
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

std::size_t FakeWebView::run_pending() {
    // Tasks posted by a running task are run and counted in the same call, so one that keeps
    // reposting itself would prevent the return.
    for (std::size_t ran = 0;; ++ran) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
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
    // The whole recording is searched, so an earlier event of that name satisfies the wait at once
    // unless clear_events() came first. Queued tasks are not run here; an event that depends on
    // one needs another thread to run it.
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
        // The first request wins: exit(1) followed by exit(2) leaves the code at 1.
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
            // Exit takes priority over queued work, so tasks still waiting are left in the queue
            // unrun.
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
