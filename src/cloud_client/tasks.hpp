#pragma once
// How cloud operations run blocking work side by side. The module owns no
// threads: the caller hands in a spawner (the application's blocking pool).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantrel::cloud_client {

// Starts one blocking task somewhere else. It may drop the task (a pool that
// is shutting down); the helpers below cope with that.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Runs every task and returns when all have ended: the first on this thread,
// the others through `spawn` (here, one after the other, when there is no
// spawner or it dropped them). The tasks may refer to the caller's locals.
void run_all(const TaskSpawner& spawn, std::vector<std::function<void()>> tasks);

// Runs `fn` through `spawn` (a thread of its own when there is none) and
// waits at most `limit` for its value; nothing when the limit passed first.
// `fn` may outlive the call, so it must own everything it uses.
template <class T>
std::optional<T> run_with_time_limit(const TaskSpawner& spawn, std::function<T()> fn,
                                     std::chrono::milliseconds limit) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
    };
    auto shared = std::make_shared<Shared>();
    auto task = [shared, fn = std::move(fn)] {
        T v = fn();
        std::lock_guard lock(shared->mutex);
        shared->value = std::move(v);
        shared->cv.notify_all();
    };
    if (spawn) spawn(std::move(task));
    else std::thread(std::move(task)).detach();
    std::unique_lock lock(shared->mutex);
    shared->cv.wait_for(lock, limit, [&] { return shared->value.has_value(); });
    return shared->value;
}

}  // namespace vantrel::cloud_client
