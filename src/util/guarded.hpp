#pragma once
// One shared record behind a reader-writer lock and a writer mutex.
//
// The rule for records (and their files):
// - Readers take the shared lock only to copy (snapshot, read) and never wait
//   on the disk: no file is written under the shared lock's exclusive side.
// - A changer takes the writer mutex, which serialises the record's changers
//   and its file; builds the new record from a copy of the current one; writes
//   the file (atomically); then swaps the new record in under a short
//   exclusive lock; releases; and only then emits. `write` is that changer.
// - Two changers can't reorder file and record; no event is emitted under a
//   lock. When the file write fails, the changer leaves the copy unchanged
//   where the call fails ("nothing changes"), or keeps the change where the
//   write is best effort.
// Never hold a lock across a request or a wait on another thread.
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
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
    // Replaces the record as a whole (after the changers before it).
    void replace(T value) {
        std::lock_guard writer(writer_);
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
        ++version_;
    }
    // Runs fn(const T&) under the shared lock; keep it to a copy or a look.
    template <class F>
    auto read(F&& fn) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(fn)(std::as_const(value_));
    }
    // As read, with the record's version: it grows with every change, so
    // something derived from the record can tell whether it is still current.
    template <class F>
    auto read_versioned(F&& fn) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(fn)(std::as_const(value_), version_);
    }
    // The changer: under the writer mutex, fn(T&) gets a copy of the current
    // record and may write files while readers go on reading the old one;
    // the copy then becomes the record. An exception from fn changes nothing.
    template <class F>
    auto write(F&& fn) {
        std::lock_guard writer(writer_);
        T next = snapshot();
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
            std::forward<F>(fn)(next);
            swap_in(std::move(next));
        } else {
            auto result = std::forward<F>(fn)(next);
            swap_in(std::move(next));
            return result;
        }
    }

private:
    void swap_in(T next) {
        std::unique_lock lock(mutex_);
        using std::swap;
        swap(value_, next);
        ++version_;
        lock.unlock();
        // The old record is destroyed here, outside the lock.
    }

    mutable std::mutex writer_;
    mutable std::shared_mutex mutex_;
    T value_{};
    std::uint64_t version_ = 0;
};

}  // namespace vantrel::util
