#include "runtime/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/runtime_io.hpp"

namespace vantrel::runtime {

namespace {

// glibc raises its mmap threshold each time a mapped block is freed (up to
// 32 MiB), so later large buffers come from the arenas instead, one per
// thread: a pool step's voice or recording buffers, freed, then stay
// resident in every arena they passed through. Pinned at glibc's starting
// value (which keeps the trim threshold at its start too), a block of
// 128 KiB or more is mapped on its own and handed back when it is freed.
void keep_large_blocks_mapped() { (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_retire)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_retire_(idle_retire) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::join_retired(std::unique_lock<std::mutex>& lock) {
    if (retired_.empty()) return;
    auto done = std::move(retired_);
    retired_.clear();
    lock.unlock();
    for (auto& t : done) t.join();  // each has left its loop already
    lock.lock();
}

bool BlockingPool::submit(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        // Destroyed outside the lock: what it owns may reach the pool again.
        lock.unlock();
        fn = nullptr;
        return false;
    }
    join_retired(lock);
    queue_.push_back(std::move(fn));
    if (queue_.size() > free_ && threads_.size() < max_threads_) {
        std::thread t([this] { worker(); });
        auto id = t.get_id();
        threads_.emplace(id, std::move(t));
        ++free_;
    } else {
        cv_.notify_one();
    }
    return true;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            --free_;
            lock.unlock();
            try {
                fn();
            } catch (...) {
                // A task's failure is its own; the thread goes on.
            }
            fn = nullptr;
            lock.lock();
            ++free_;
            continue;
        }
        if (stopping_) break;
        bool woke = cv_.wait_for(lock, idle_retire_, [&] { return stopping_ || !queue_.empty(); });
        if (!woke) break;  // idle too long: retire
    }
    --free_;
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

bool BlockingPool::shutdown_within(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    if (!all_done_.wait_for(lock, deadline, [&] { return threads_.empty(); })) return false;
    join_retired(lock);
    return true;
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

struct Runtime::Impl {
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> io_threads;
    BlockingPool pool;

    // How many io threads have left io.run(), so the shutdown can wait for
    // them to run out of work before stopping them.
    std::mutex io_mutex;
    std::condition_variable io_cv;
    std::size_t io_finished = 0;

    std::mutex main_mutex;
    std::function<void(std::function<void()>)> main_poster;
    std::vector<std::function<void()>> main_backlog;
    bool shut_down = false;

    std::mutex shutdown_mutex;  // one shutdown at a time

    // The hint tells the scheduler how many threads run it: with one, a
    // handler posted from its own thread is queued without waking anyone.
    explicit Impl(Options options)
        : io(static_cast<int>(std::max<std::size_t>(options.io_threads, 1))),
          work(boost::asio::make_work_guard(io)),
          pool(options.max_blocking_threads) {}
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {
    keep_large_blocks_mapped();
    std::size_t n = options.io_threads == 0 ? 1 : options.io_threads;
    for (std::size_t i = 0; i < n; ++i)
        impl_->io_threads.emplace_back([impl = impl_.get()] {
            impl->io.run();
            {
                std::lock_guard lock(impl->io_mutex);
                ++impl->io_finished;
            }
            impl->io_cv.notify_all();
        });
}

Runtime::~Runtime() { shutdown(); }

boost::asio::io_context& runtime_io(Runtime& rt) { return rt.impl_->io; }

bool Runtime::spawn_blocking(std::function<void()> fn) { return impl_->pool.submit(std::move(fn)); }

void Runtime::set_main_poster(std::function<void(std::function<void()>)> poster) {
    std::vector<std::function<void()>> backlog;
    {
        std::lock_guard lock(impl_->main_mutex);
        impl_->main_poster = poster;
        backlog.swap(impl_->main_backlog);
    }
    if (poster)
        for (auto& fn : backlog) poster(std::move(fn));
}

void Runtime::post_main(std::function<void()> fn) {
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard lock(impl_->main_mutex);
        if (impl_->shut_down) return;
        if (!impl_->main_poster) {
            impl_->main_backlog.push_back(std::move(fn));
            return;
        }
        poster = impl_->main_poster;
    }
    poster(std::move(fn));
}

bool Runtime::shutdown(std::chrono::milliseconds pool_deadline, std::chrono::milliseconds io_grace) {
    Impl& m = *impl_;
    std::lock_guard serial(m.shutdown_mutex);
    {
        std::lock_guard lock(m.main_mutex);
        if (m.shut_down) return true;
    }
    // 1. The pool, while the io threads still deliver what its tasks answer.
    if (pool_deadline == std::chrono::milliseconds::max()) m.pool.shutdown();
    else if (!m.pool.shutdown_within(pool_deadline)) return false;

    // 2. The io threads finish what is left, then stop.
    m.work.reset();
    {
        std::unique_lock lock(m.io_mutex);
        m.io_cv.wait_for(lock, io_grace, [&] { return m.io_finished == m.io_threads.size(); });
    }
    m.io.stop();
    for (auto& t : m.io_threads)
        if (t.joinable()) t.join();

    // 3. Nothing may reach the main thread's framework any more.
    std::vector<std::function<void()>> backlog;
    {
        std::lock_guard lock(m.main_mutex);
        m.shut_down = true;
        m.main_poster = nullptr;
        backlog.swap(m.main_backlog);
    }
    return true;
}

}  // namespace vantrel::runtime
