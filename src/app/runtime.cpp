/*
 * Runs blocking tasks on a pool that grows on demand, event-driven work on io_context threads, and
 * passes main-thread work to a poster that may arrive late. A pool worker that leaves its loop
 * moves its own handle from threads_ to retired_, and a later submit or shutdown joins it, since a
 * thread cannot join itself. mutex_ guards the pool's bookkeeping; main_mutex_ guards the poster
 * and its backlog.
 */
#include "app/runtime.hpp"

namespace vantrel::app {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_retire)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_retire_(idle_retire) {}

BlockingPool::~BlockingPool() { shutdown(); }

// Enter and leave with the lock held. It is dropped for the joins because a retiring worker holds
// mutex_ until it returns, so joining under it would deadlock.
void BlockingPool::join_retired(std::unique_lock<std::mutex>& lock) {
    if (retired_.empty()) return;
    auto done = std::move(retired_);
    retired_.clear();
    lock.unlock();
    for (auto& t : done) t.join();  // each has left its loop already
    lock.lock();
}

void BlockingPool::submit(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    join_retired(lock);
    queue_.push_back(std::move(fn));
    // With a cap of 2 and both threads busy, a third task stays queued until a worker finishes and
    // looks at the queue again.
    if (idle_ == 0 && threads_.size() < max_threads_) {
        std::thread t([this] { worker(); });
        auto id = t.get_id();
        threads_.emplace(id, std::move(t));
    } else {
        cv_.notify_one();
    }
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                fn();
            } catch (...) {
                // A task's failure is its own; the thread goes on.
            }
            // The task's captures are destroyed while unlocked, so their destructors may call
            // submit.
            fn = nullptr;
            lock.lock();
            continue;
        }
        // Reached only with an empty queue, so work queued before the stop still runs.
        if (stopping_) break;
        ++idle_;
        bool woke = cv_.wait_for(lock, idle_retire_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woke) break;  // idle too long: retire
    }
    auto it = threads_.find(std::this_thread::get_id());
    if (it != threads_.end()) {
        retired_.push_back(std::move(it->second));
        threads_.erase(it);
    }
    all_done_.notify_all();
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    all_done_.wait(lock, [&] { return threads_.empty(); });
    join_retired(lock);
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

Runtime::Runtime() : Runtime(Options{}) {}

// The work guard keeps run() from returning while the io_context has nothing to do.
Runtime::Runtime(Options options) : work_(boost::asio::make_work_guard(io_)), pool_(options.max_blocking_threads) {
    std::size_t n = options.io_threads == 0 ? 1 : options.io_threads;
    for (std::size_t i = 0; i < n; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::set_main_poster(std::function<void(std::function<void()>)> poster) {
    std::vector<std::function<void()>> backlog;
    {
        std::lock_guard lock(main_mutex_);
        main_poster_ = poster;
        // Taken under the lock but posted after it, so the poster may itself call post_main.
        backlog.swap(main_backlog_);
    }
    if (poster)
        for (auto& fn : backlog) poster(std::move(fn));
}

void Runtime::post_main(std::function<void()> fn) {
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard lock(main_mutex_);
        if (!main_poster_) {
            main_backlog_.push_back(std::move(fn));
            return;
        }
        poster = main_poster_;
    }
    poster(std::move(fn));
}

void Runtime::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : io_threads_)
        if (t.joinable()) t.join();
    pool_.shutdown();
    {
        std::lock_guard lock(main_mutex_);
        main_poster_ = nullptr;
        main_backlog_.clear();
    }
}

}  // namespace vantrel::app
