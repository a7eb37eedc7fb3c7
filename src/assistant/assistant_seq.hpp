#pragma once
// Numbers for the assistant's feed items, follow-up inbox entries and
// push-to-talk recordings, all drawn from one process-wide counter.
#include <atomic>
#include <cstdint>

namespace vantrel::assistant {

// Starts at 1; two takes never give the same number.
class SequenceCounter {
public:
    std::uint64_t next() noexcept { return next_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> next_{1};
};

// The next number of the process-wide counter.
std::uint64_t assistant_seq() noexcept;

}  // namespace vantrel::assistant
