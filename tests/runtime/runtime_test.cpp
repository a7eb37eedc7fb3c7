/*
 * Checks how Runtime and BlockingPool run blocking work on pool threads and bring its results back
 * to the io threads. Coroutines started on the io context wait for pool jobs through run_blocking,
 * and the tests wait for the coroutines through promises. The pool tests hold tasks at a gate to
 * make thread growth, queueing and retirement visible. The shutdown tests rest on one order: the
 * pool ends first, while the io threads still run to deliver its last answers. Most waits carry a
 * 30 second limit, so a lost wake-up fails the test instead of hanging it.
 */
#include "runtime/runtime_io.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace vantrel::runtime {
namespace {

TEST(Runtime, RunBlockingResumesWithTheResultOrTheException) {
    Runtime rt;
    std::promise<std::string> done;
    boost::asio::co_spawn(
        runtime_io(rt),
        [&]() -> boost::asio::awaitable<void> {
            int v = co_await run_blocking(rt, [] { return 41 + 1; });
            std::string out = std::to_string(v);
            try {
                // The exception leaves the job on a pool thread and is thrown again at the
                // co_await. The return type is spelled out because a lambda that only throws would
                // be deduced as void.
                co_await run_blocking(rt, []() -> int { throw std::runtime_error("boom"); });
            } catch (const std::exception& ex) {
                out += std::string(" ") + ex.what();
            }
            // A job without a result, run after the failed one, shows that the exception has not
            // harmed the runtime.
            co_await run_blocking(rt, [] {});
            done.set_value(out);
        },
        boost::asio::detached);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), "42 boom");
}

// Named jobs that own strings (short ones live inside the string object) by
// value, with and without a result.
TEST(Runtime, RunBlockingTakesJobsThatOwnStrings) {
    Runtime rt;
    std::promise<std::string> done;
    const std::string short_text = "abc";
    const std::string long_text(100, 'x');
    boost::asio::co_spawn(
        runtime_io(rt),
        [&]() -> boost::asio::awaitable<void> {
            // The job is handed over as a named object and has to arrive with its strings intact.
            // The short text may sit inside the object itself and the long one is on the heap, so
            // both kinds of move are covered.
            auto joined = [short_text, long_text] { return short_text + long_text; };
            std::string out = co_await run_blocking(rt, std::move(joined));
            std::string side;
            // Holding side by reference is sound because the coroutine, which owns it, stays
            // suspended until the job is done.
            auto copy = [short_text, &side] { side = short_text; };
            co_await run_blocking(rt, std::move(copy));
            done.set_value(out + side);
        },
        boost::asio::detached);
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), "abc" + std::string(100, 'x') + "abc");
}

TEST(Runtime, PoolGrowsForBlockedTasksAndRunsQueuedWorkOnShutdown) {
    BlockingPool pool(4);
    std::atomic<int> started{0}, finished{0};
    std::promise<void> release;
    // A shared future, because six tasks wait on the one gate and each keeps its own copy.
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
    // The gate must open before shutdown(), which waits for the tasks. The final count of 6 shows
    // that it also runs the two still in the queue.
    release.set_value();
    pool.shutdown();
    EXPECT_EQ(finished.load(), 6);
    pool.submit([&] { ++finished; });  // dropped after shutdown
    EXPECT_EQ(finished.load(), 6);
}

// Tasks queued together while one thread waits idle each get a thread: none
// waits behind another that blocks.
TEST(Runtime, TasksQueuedBeforeTheIdleThreadWakesEachGetAThread) {
    // The cap of 8 is above the four tasks of a round, so it can never be the reason for one to
    // wait.
    BlockingPool pool(8);
    std::promise<void> ran;
    // Leaves the pool with a thread that has finished its work, the idle one each round starts
    // from.
    pool.submit([&] { ran.set_value(); });
    ran.get_future().wait();
    constexpr int kTasks = 4;
    // Whether the idle thread wakes between two submits is a matter of timing, hence the repeats.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0, left = 0;
        bool give_up = false;
        // Each task waits until all have arrived: one queued behind another
        // never arrives.
        for (int i = 0; i < kTasks; ++i)
            pool.submit([&] {
                std::unique_lock l(m);
                ++arrived;
                cv.notify_all();
                // give_up lets the tasks that did arrive leave a failed round, which would
                // otherwise block for good.
                cv.wait(l, [&] { return arrived == kTasks || give_up; });
                ++left;
                // Notified under the lock, so the round cannot see the last task leave and destroy
                // cv while this call is still using it.
                cv.notify_all();
            });
        std::unique_lock l(m);
        const bool all = cv.wait_for(l, std::chrono::seconds(30), [&] { return arrived == kTasks; });
        // Read before the lock is released, since stragglers raise arrived once the others let go.
        const int at_once = arrived;
        give_up = true;
        cv.notify_all();
        // Stragglers run once the others let go: all leave before the round ends.
        cv.wait(l, [&] { return left == kTasks; });
        l.unlock();
        // Asserted only after all tasks have left: a failure returns at once and destroys m and
        // cv, which they use.
        ASSERT_TRUE(all) << at_once << " of " << kTasks << " ran at once";
    }
}

TEST(Runtime, IdleThreadsRetire) {
    BlockingPool pool(8, std::chrono::milliseconds(50));
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    ran.get_future().wait();
    // The count goes down to 0, so not even one thread is kept. The next submit therefore has to
    // start a new one.
    EXPECT_TRUE(vantrel::testing::eventually([&] { return pool.thread_count() == 0; }, std::chrono::seconds(30)));
    std::promise<void> again;
    pool.submit([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Runtime, ShutdownLetsPoolTasksHandTheirAnswersToTheIoThreads) {
    // The pool ends first: a task still running when the shutdown begins
    // hands its answer to the io threads, and that answer is delivered.
    Runtime rt;
    std::promise<void> started;
    std::atomic<bool> delivered{false};
    rt.spawn_blocking([&] {
        started.set_value();
        // Long enough for shutdown() to begin while this task is still running, so the post below
        // comes in the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        boost::asio::post(runtime_io(rt), [&] { delivered = true; });
    });
    started.get_future().wait();
    EXPECT_TRUE(rt.shutdown());
    EXPECT_TRUE(delivered.load());
}

TEST(Runtime, WorkArrivingDuringTheShutdownIsRefused) {
    Runtime rt;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> started;
    rt.spawn_blocking([&, gate] {
        started.set_value();
        gate.wait();
    });
    started.get_future().wait();
    // Runs on its own thread because shutdown() blocks until the gate opens.
    std::thread closer([&] { rt.shutdown(); });

    // Once the pool refuses work, what it would have run is dropped at once
    // (so a call it carries is rejected), and a coroutine waiting for the
    // pool resumes with an error; the io threads still run meanwhile.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
        // The moment the pool starts to refuse work cannot be seen from outside, so empty jobs are
        // offered until one is turned down.
        if (!rt.spawn_blocking([] {})) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    // The job holds a second reference to the value. Were the refused job kept anywhere, watch
    // would not expire after the reset below.
    EXPECT_FALSE(rt.spawn_blocking([owned] {}));
    owned.reset();
    EXPECT_TRUE(watch.expired());
    std::promise<std::string> outcome;
    boost::asio::co_spawn(
        runtime_io(rt),
        [&]() -> boost::asio::awaitable<void> {
            try {
                co_await run_blocking(rt, [] { return 1; });
                outcome.set_value("ran");
            } catch (const std::exception& ex) {
                outcome.set_value(ex.what());
            }
        },
        boost::asio::detached);
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), kShuttingDownText);
    // Opened before the join, or closer would wait for the gated task forever.
    release.set_value();
    closer.join();
}

TEST(Runtime, ShutdownWithADeadlineLeavesWorkThatWillNotEnd) {
    Runtime rt;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> started;
    rt.spawn_blocking([&, gate] {
        started.set_value();
        gate.wait();
    });
    started.get_future().wait();
    // The task is still at the gate after 50 ms, so shutdown gives up and returns false. It can be
    // called again: once the gate is open, the second call finishes and returns true.
    EXPECT_FALSE(rt.shutdown(std::chrono::milliseconds(50)));
    release.set_value();
    EXPECT_TRUE(rt.shutdown());
}

TEST(Runtime, MainWorkWaitsForThePoster) {
    Runtime rt;
    std::vector<std::function<void()>> queued;
    int ran = 0;
    rt.post_main([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    // Work posted before there is a poster is held, and is handed over once one is set. That is
    // why queued has two entries: the held one and the one posted after.
    rt.set_main_poster([&](std::function<void()> fn) { queued.push_back(std::move(fn)); });
    rt.post_main([&] { ++ran; });
    ASSERT_EQ(queued.size(), 2u);
    for (auto& fn : queued) fn();
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace vantrel::runtime
