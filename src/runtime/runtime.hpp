#pragma once
// The application's threads: an elastic pool for everything that blocks, an
// io_context run by a few threads for event-driven code (sockets, timers, the
// watch loop), and a way to queue work for the main (UI) thread.
//
// Coroutine code reaches the io_context and run_blocking through
// app/runtime_io.hpp; everything else needs only this header, which keeps
// Asio out of most of the build.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/shutting_down.hpp"

namespace boost::asio {
class io_context;
}

namespace vantrel::runtime {

// Threads start on demand up to a generous cap; one left idle for a while
// retires. Work beyond the cap waits in the queue.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 256,
                          std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Work submitted once the shutdown has begun is dropped (false):
    // destroying it rejects any call it carries.
    bool submit(std::function<void()> fn);
    // Runs what is queued, then joins every thread. Later submits are dropped.
    void shutdown();
    // The same within `deadline`; false when tasks were still running then
    // (they are left running and a later shutdown() waits for them).
    bool shutdown_within(std::chrono::milliseconds deadline);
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
    // Threads free to take a task: waiting, or started and not yet at work.
    // An idle thread woken for one task is free until it takes it, so a
    // second task queued meanwhile starts another thread.
    std::size_t free_ = 0;
    bool stopping_ = false;
};

class Runtime {
public:
    struct Options {
        std::size_t io_threads = 2;
        std::size_t max_blocking_threads = 256;
    };

    // Before any thread starts, pins the allocator's mmap threshold for the
    // whole process, so that large buffers freed on any thread go back to
    // the system instead of staying in that thread's arena.
    Runtime();
    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // One blocking task on the pool; dropped (false) once the shutdown has
    // begun.
    bool spawn_blocking(std::function<void()> fn);

    // Queues work for the main thread, never waiting for it. The web-view
    // layer supplies the poster once it exists; before that the work is held
    // and handed over then.
    void set_main_poster(std::function<void(std::function<void()>)> poster);
    void post_main(std::function<void()> fn);

    // Ends the threads in a fixed order, so that nothing is destroyed while
    // work can still reach it:
    //   1. the pool takes no new work; what is queued runs and what runs ends
    //      (owners cancel what blocks before this: see run()), so every
    //      answer reaches its channel while the io threads still serve it;
    //   2. the io threads run on until they run out of work (answers being
    //      written out), for at most `io_grace`, then stop and are joined;
    //   3. the main-thread poster is dropped.
    // With a `pool_deadline`, gives false when pool tasks were still running
    // then; the io threads are left running and nothing is joined, so the
    // caller can end the process without destroying what those tasks use.
    // Idempotent once it has given true.
    bool shutdown(std::chrono::milliseconds pool_deadline = std::chrono::milliseconds::max(),
                  std::chrono::milliseconds io_grace = std::chrono::milliseconds(300));

private:
    friend boost::asio::io_context& runtime_io(Runtime& rt);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::runtime
