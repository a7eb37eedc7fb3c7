// Side-by-side work through a spawner that may drop tasks.
#include "cloud_client/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>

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
    auto fast = run_with_time_limit<int>({}, [] { return 7; }, 5s);
    EXPECT_EQ(fast, 7);
    auto slow = run_with_time_limit<int>(
        {}, [] {
            std::this_thread::sleep_for(600ms);
            return 1;
        },
        50ms);
    EXPECT_EQ(slow, std::nullopt);
    std::this_thread::sleep_for(700ms);  // let the late task end before the test does
}

}  // namespace
}  // namespace vantrel::cloud_client
