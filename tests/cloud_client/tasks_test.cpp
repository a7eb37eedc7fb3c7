// Side-by-side work through a spawner that may drop tasks.
#include "cloud_client/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vantrel::cloud_client {
namespace {

using namespace std::chrono_literals;

TEST(CloudTasks, RunAllRunsEveryTaskWhateverTheSpawnerDoes) {
    std::vector<std::thread> threads;
    TaskSpawner threaded = [&](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
    TaskSpawner dropping = [](std::function<void()>) {};
    const TaskSpawner none;
    for (const TaskSpawner* spawn : std::initializer_list<const TaskSpawner*>{&threaded, &dropping, &none}) {
        std::atomic<int> ran{0};
        std::vector<std::function<void()>> tasks(5, [&] { ++ran; });
        run_all(*spawn, tasks);
        EXPECT_EQ(ran.load(), 5);
    }
    for (auto& t : threads) t.join();
}

TEST(CloudTasks, TimeLimit) {
    auto fast = run_with_time_limit<int>({}, [] { return 7; }, 30s);
    EXPECT_EQ(fast, 7);
    // The slow task runs until the test lets it end (or a hang is caught),
    // on a thread the test joins: it outlives the call, never the test.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread late;
    TaskSpawner own_thread = [&](std::function<void()> fn) { late = std::thread(std::move(fn)); };
    auto slow = run_with_time_limit<int>(
        own_thread, [released] {
            released.wait_for(30s);
            return 1;
        },
        50ms);
    EXPECT_EQ(slow, std::nullopt);
    release.set_value();
    late.join();
}

}  // namespace
}  // namespace vantrel::cloud_client
