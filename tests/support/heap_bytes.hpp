#pragma once
// The bytes the allocator has handed to this process and not had back: the
// one measure of memory a test bounds. The resident size is not one: freed
// memory stays resident in glibc's arenas, and in the address sanitizer's
// quarantine, for as long as the allocator likes, so a bound on it passes or
// fails by the build type and the run.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <thread>

// The sanitizer's own counter, present only in a sanitizer build.
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();

namespace vantrel::testing {

// Heap bytes in use now, in every build type: the sanitizer's count where it
// replaced malloc, else glibc's (small blocks in the arenas and the large
// ones it maps on their own).
inline std::size_t heap_in_use_bytes() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The most heap_in_use_bytes() gave while this lives, looked at every 2 ms on
// a thread of its own (the allocators keep no peak): what grows with a load
// is held far longer than that.
class HeapPeak {
public:
    HeapPeak()
        : most_(heap_in_use_bytes()), sampler_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  note();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}

    std::size_t most() {
        note();
        return most_.load();
    }

private:
    void note() {
        const std::size_t now = heap_in_use_bytes();
        std::size_t seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
    }

    std::atomic<std::size_t> most_;
    std::jthread sampler_;
};

}  // namespace vantrel::testing
