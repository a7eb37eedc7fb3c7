// The rule for records: readers never wait on a changer's file write, and
// changers are serialised by the writer mutex.
#include "util/guarded.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::util {
namespace {

using namespace std::chrono_literals;

TEST(Guarded, ReadersDoNotWaitWhileAChangerWritesItsFile) {
    Guarded<std::string> record("old");
    std::promise<void> writing, disk_done;
    auto disk = disk_done.get_future().share();
    std::thread changer([&] {
        record.write([&](std::string& next) {
            next = "new";
            writing.set_value();
            disk.wait();  // a slow fsync
        });
    });
    writing.get_future().wait();

    // Both kinds of reader answer at once, with the record as it was.
    auto reader = std::async(std::launch::async, [&] {
        return record.snapshot() + "/" + record.read([](const std::string& s) { return s; });
    });
    const bool answered = reader.wait_for(10s) == std::future_status::ready;
    disk_done.set_value();
    changer.join();
    ASSERT_TRUE(answered) << "a reader waited on the changer's disk write";
    EXPECT_EQ(reader.get(), "old/old");
    EXPECT_EQ(record.snapshot(), "new");
}

TEST(Guarded, ChangersAreSerialisedAndAFailedChangeLeavesTheRecord) {
    Guarded<std::vector<int>> record;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) record.write([&](std::vector<int>& v) { v.push_back(t); });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(record.snapshot().size(), 800u);

    EXPECT_THROW(record.write([](std::vector<int>& v) {
        v.clear();
        throw std::runtime_error("crash");
    }),
                 std::runtime_error);
    EXPECT_EQ(record.snapshot().size(), 800u);

    // The changer's result comes back; an unchanged copy swaps in as the same record.
    const int size = record.write([](std::vector<int>& v) { return static_cast<int>(v.size()); });
    EXPECT_EQ(size, 800);
}

}  // namespace
}  // namespace vantrel::util
