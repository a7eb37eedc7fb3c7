#pragma once
// Work queued for the GLib main loop from any thread: one idle source drains
// the queue in order, so posting never waits and never floods the loop with a
// source per task.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/tray.hpp"

namespace vantrel::window {

class GlibMainQueue : public std::enable_shared_from_this<GlibMainQueue> {
public:
    // The calling thread is taken as the main thread until set_main_thread().
    static std::shared_ptr<GlibMainQueue> create();

    void post(std::function<void()> fn);
    bool on_main_thread() const;
    void set_main_thread();
    // Drops what is queued and ignores later posts (the loop has ended).
    void close();
    // A handle for tray entries; it keeps the queue alive.
    platform::MainThreadAccess access();

    // Runs what is queued now; the idle source calls it.
    void drain();

private:
    GlibMainQueue() = default;

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
    std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace vantrel::window
