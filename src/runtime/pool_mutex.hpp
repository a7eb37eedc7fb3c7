#pragma once
// A lock that may be held across waits: a synthesis, a render, a request to
// the clock. Unlike std::mutex it belongs to no thread, so its guard may end
// on another thread than the one that took it. Only tasks on the blocking
// pool wait for it; io threads and the main thread never lock it, so a long
// holder delays only the tasks that need the same thing.
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vantrel::runtime {

template <class T>
class PoolMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoolMutex;
        explicit Guard(PoolMutex* owner) : owner_(owner) {}
        PoolMutex* owner_;
    };

    PoolMutex() = default;
    PoolMutex(const PoolMutex&) = delete;
    PoolMutex& operator=(const PoolMutex&) = delete;

    // Waits while another task holds it. Call from a pool task only.
    Guard lock() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        free_.wait(lock, [this] { return !held_; });
        --waiting_;
        held_ = true;
        return Guard(this);
    }

    // Tasks waiting for the holder to let go.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    void unlock() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

    mutable std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
    std::size_t waiting_ = 0;
    T value_{};
};

}  // namespace vantrel::runtime
