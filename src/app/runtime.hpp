#pragma once
// The application's threads: an elastic pool for everything that blocks, an
// io_context run by a few threads for event-driven code (sockets, timers, the
// watch loop), and a way to queue work for the main (UI) thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantrel::app {

// Threads start on demand up to a generous cap; one left idle for a while
// retires. Work beyond the cap waits in the queue.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 256,
                          std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> fn);
    // Runs what is queued, then joins every thread. Later submits are dropped.
    void shutdown();
    std::size_t thread_count() const;

private:
    void worker();
    void join_retired(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_retire_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> retired_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

class Runtime {
public:
    struct Options {
        std::size_t io_threads = 2;
        std::size_t max_blocking_threads = 256;
    };

    Runtime();
    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    BlockingPool& pool() { return pool_; }

    // One blocking task on the pool.
    void spawn_blocking(std::function<void()> fn) { pool_.submit(std::move(fn)); }

    // Queues work for the main thread, never waiting for it. The web-view
    // layer supplies the poster once it exists; before that the work is held
    // and handed over then.
    void set_main_poster(std::function<void(std::function<void()>)> poster);
    void post_main(std::function<void()> fn);

    // Stops the io threads and the pool and joins them. Idempotent.
    void shutdown();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> io_threads_;
    BlockingPool pool_;
    std::mutex main_mutex_;
    std::function<void(std::function<void()>)> main_poster_;
    std::vector<std::function<void()>> main_backlog_;
    bool shut_down_ = false;
};

// `co_await run_blocking(rt, fn)`: runs fn on the pool and resumes the
// coroutine on its own executor with fn's result (or its exception).
template <class F>
auto run_blocking(Runtime& rt, F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    namespace asio = boost::asio;
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
            [&rt, fn = std::move(fn)](auto handler) mutable {
                // The pool takes copyable work; the handler and fn may be move-only.
                auto ex = asio::get_associated_executor(handler);
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto f = std::make_shared<F>(std::move(fn));
                rt.spawn_blocking([f, h, ex]() mutable {
                    std::exception_ptr err;
                    try {
                        (*f)();
                    } catch (...) {
                        err = std::current_exception();
                    }
                    asio::post(ex, [h, err]() mutable { std::move(*h)(err); });
                });
            },
            asio::use_awaitable);
    } else {
        auto value = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                   void(std::exception_ptr, std::optional<R>)>(
            [&rt, fn = std::move(fn)](auto handler) mutable {
                auto ex = asio::get_associated_executor(handler);
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto f = std::make_shared<F>(std::move(fn));
                rt.spawn_blocking([f, h, ex]() mutable {
                    std::exception_ptr err;
                    auto out = std::make_shared<std::optional<R>>();
                    try {
                        out->emplace((*f)());
                    } catch (...) {
                        err = std::current_exception();
                    }
                    asio::post(ex, [h, err, out]() mutable { std::move(*h)(err, std::move(*out)); });
                });
            },
            asio::use_awaitable);
        co_return std::move(*value);
    }
}

}  // namespace vantrel::app
