/*
 * Checks how blocking work leaves a coroutine for a pool thread and comes back, how the pool
 * grows, drains and shrinks, and how work for the main thread is held until a poster exists.
 * Runtime is driven through its io context, while BlockingPool is also tested by itself with small
 * limits.
 */
#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vantrel::app {
namespace {

TEST(Runtime, RunBlockingResumesWithTheResultOrTheException) {
    Runtime rt;
    std::promise<std::string> done;
    boost::asio::co_spawn(
        rt.io(),
        [&]() -> boost::asio::awaitable<void> {
            // The coroutine is suspended while the pool computes 42. An exception thrown there
            // comes out of the co_await below, so an ordinary catch sees it.
            int v = co_await run_blocking(rt, [] { return 41 + 1; });
            std::string out = std::to_string(v);
            try {
                co_await run_blocking(rt, []() -> int { throw std::runtime_error("boom"); });
            } catch (const std::exception& ex) {
                out += std::string(" ") + ex.what();
            }
            co_await run_blocking(rt, [] {});
            // Set last, so a step that does not resume shows as a timeout below.
            done.set_value(out);
        },
        boost::asio::detached);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), "42 boom");
}

TEST(Runtime, PoolGrowsForBlockedTasksAndRunsQueuedWorkOnShutdown) {
    BlockingPool pool(4);
    std::atomic<int> started{0}, finished{0};
    std::promise<void> release;
    // Shared so that the tasks can wait on one gate and a single set_value releases them together.
    auto gate = release.get_future().share();
    for (int i = 0; i < 6; ++i)
        pool.submit([&, gate] {
            ++started;
            gate.wait();
            ++finished;
        });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(pool.thread_count(), 4u);  // capped; two wait in the queue
    release.set_value();
    // Must return before the counters go: tasks hold references to them, and they are destroyed
    // before the pool. The two queued tasks still run, which makes six.
    pool.shutdown();
    EXPECT_EQ(finished.load(), 6);
    pool.submit([&] { ++finished; });  // dropped after shutdown
    EXPECT_EQ(finished.load(), 6);
}

TEST(Runtime, IdleThreadsRetire) {
    BlockingPool pool(8, std::chrono::milliseconds(50));
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    ran.get_future().wait();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.thread_count(), 0u);
    // With no threads left, a new task must start one again.
    std::promise<void> again;
    pool.submit([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Runtime, MainWorkWaitsForThePoster) {
    Runtime rt;
    std::vector<std::function<void()>> queued;
    int ran = 0;
    rt.post_main([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    rt.set_main_poster([&](std::function<void()> fn) { queued.push_back(std::move(fn)); });
    rt.post_main([&] { ++ran; });
    // The first function was posted before there was a poster; it was kept and handed over, not
    // run on the spot.
    ASSERT_EQ(queued.size(), 2u);
    for (auto& fn : queued) fn();
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace vantrel::app
