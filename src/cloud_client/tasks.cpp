/*
 * Runs a batch of tasks side by side and returns once they have finished. The first runs on the
 * calling thread, the rest through the spawner; a shared count tracks the spawned wrappers. When
 * it reaches zero, tasks that were not started run here in order.
 */
#include "cloud_client/tasks.hpp"

namespace vantrel::cloud_client {

void run_all(const TaskSpawner& spawn, std::vector<std::function<void()>> tasks) {
    if (tasks.empty()) return;
    struct Slot {
        std::function<void()> fn;
        bool started = false;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t outstanding = 0;
    };
    // Sized once and not resized, because the spawned wrappers keep pointers into it.
    std::vector<Slot> slots(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) slots[i].fn = std::move(tasks[i]);
    auto shared = std::make_shared<Shared>();

    // Counts down when the spawned wrapper is destroyed, whether it ran or was
    // dropped, so the wait below always ends.
    struct Done {
        explicit Done(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        Done(const Done&) = delete;
        Done& operator=(const Done&) = delete;
        std::shared_ptr<Shared> shared;
        ~Done() {
            std::lock_guard lock(shared->mutex);
            --shared->outstanding;
            shared->cv.notify_all();
        }
    };
    if (spawn) {
        for (std::size_t i = 1; i < slots.size(); ++i) {
            {
                std::lock_guard lock(shared->mutex);
                // Counted before spawn, since the wrapper may be destroyed, and counted down,
                // before spawn returns.
                ++shared->outstanding;
            }
            auto done = std::make_shared<Done>(shared);
            Slot* slot = &slots[i];
            // std::function may copy the wrapper; sharing done makes the countdown happen once,
            // with the last copy.
            spawn([slot, done, shared] {
                {
                    std::lock_guard lock(shared->mutex);
                    slot->started = true;
                }
                slot->fn();
            });
        }
    }
    slots[0].started = true;
    slots[0].fn();
    {
        std::unique_lock lock(shared->mutex);
        shared->cv.wait(lock, [&] { return shared->outstanding == 0; });
    }
    for (std::size_t i = 1; i < slots.size(); ++i)
        if (!slots[i].started) slots[i].fn();
}

}  // namespace vantrel::cloud_client
