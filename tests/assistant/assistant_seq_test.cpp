// The assistant's sequence numbers.
#include "assistant/assistant_seq.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::assistant {
namespace {

// Checks that a SequenceCounter hands out 1, 2, 3 and so on without gaps or repeats, also when
// several threads take from it at once, and that assistant_seq() grows from call to call.
TEST(SequenceCounter, StartsAtOne) {
    SequenceCounter counter;
    EXPECT_EQ(counter.next(), 1u);
    EXPECT_EQ(counter.next(), 2u);
    EXPECT_EQ(counter.next(), 3u);
}

TEST(SequenceCounter, ConcurrentTakesNeverRepeat) {
    constexpr std::size_t kThreads = 8, kTakes = 10000;
    SequenceCounter counter;
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    {
        // The jthreads join at the end of this block, before taken is read. Each thread fills its
        // own vector, so no lock is needed.
        std::vector<std::jthread> threads;
        for (auto& mine : taken)
            threads.emplace_back([&counter, &mine] {
                mine.reserve(kTakes);
                for (std::size_t i = 0; i < kTakes; ++i) mine.push_back(counter.next());
            });
    }
    std::vector<std::uint64_t> all;
    for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kThreads * kTakes);
    // Once sorted, equal numbers would be neighbours. With 80000 distinct values running from 1 to
    // 80000, no number was skipped either.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.back(), kThreads * kTakes);
    EXPECT_EQ(counter.next(), kThreads * kTakes + 1);
}

TEST(AssistantSeq, EachTakeIsLarger) {
    const std::uint64_t first = assistant_seq();
    EXPECT_GE(first, 1u);
    EXPECT_GT(assistant_seq(), first);
}

}  // namespace
}  // namespace vantrel::assistant
