#pragma once
// One shared record behind its own reader-writer lock. Readers copy and
// release; writers change under the lock. Never hold it across a wait.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vantrel::util {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T snapshot() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void replace(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }
    // Runs fn(const T&) under the read lock.
    template <class F>
    auto read(F&& fn) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(fn)(std::as_const(value_));
    }
    // Runs fn(T&) under the write lock.
    template <class F>
    auto write(F&& fn) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace vantrel::util
