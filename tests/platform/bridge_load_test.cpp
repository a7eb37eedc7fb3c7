// The bridge under load on 127.0.0.1: many connections, big bodies with and
// without the token, readers that stall. Memory is the most heap this process
// (the bridge runs in it) held during each phase over what it held before;
// the bounds are generous, only there to catch what grows with the abuse.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_fixture.hpp"
#include "support/bridge_test_client.hpp"
#include "support/heap_bytes.hpp"
#include "util/fs.hpp"

namespace vantrel::platform {
namespace {

using testing::BridgeEvents;
using testing::RawConnection;

constexpr std::size_t kMiB = 1024 * 1024;

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// User plus system time of the given threads of this process, in seconds;
// a thread that has ended meanwhile counts nothing.
double cpu_seconds(const std::vector<pid_t>& tids) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t tid : tids) {
        auto text = util::read_file_bounded("/proc/self/task/" + std::to_string(tid) + "/stat", 4096);
        if (!text) continue;
        const std::string& stat = *text;
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        total += static_cast<double>(utime + stime) / tick;
    }
    return total;
}

class BridgeUnderLoad : public testing::BridgeFixture {
protected:
    BridgeUnderLoad() {
        options_ = HeadlessOptions{};  // the defaults the application runs with
        io_threads_ = 2;
    }

    // One phase: runs `work`, prints and gives the peak growth of the heap
    // in MiB.
    template <class Work>
    double phase(const char* name, Work work) {
        const std::size_t heap_before = testing::heap_in_use_bytes();
        testing::HeapPeak peak;
        const double cpu_before = cpu_seconds(server_tids());
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::size_t most = peak.most();
        highest_ = std::max(highest_, most);
        const double peak_growth = (static_cast<double>(most) - static_cast<double>(heap_before)) / kMiB;
        const double cpu = cpu_seconds(server_tids()) - cpu_before;
        std::cout << "[load] " << name << ": peak heap +" << peak_growth << " MiB, bridge CPU " << cpu << " s in "
                  << seconds << " s\n";
        return peak_growth;
    }

    std::string auth() const { return "Bearer " + token(); }

    std::size_t highest_ = 0;  // the highest heap of any phase, in bytes

    // A call on a connection of its own; true when answered with ok.
    bool small_call() {
        const std::string body = R"({"cmd":"echo","args":{"n":1}})";
        RawConnection c(port());
        if (!c.send_all(testing::invoke_head(port(), body.size(), {{"Authorization", auth()}}) + body)) return false;
        auto reply = c.read_reply(std::chrono::seconds(60));
        return reply && reply->status == 200 && reply->json()["ok"] == true;
    }
};

TEST_F(BridgeUnderLoad, StaysBoundedUnderAbuse) {
    const std::size_t fds_at_start = open_descriptors();
    const std::string chunk(64 * 1024, 'x');

    // 1. A hundred 15 MiB posts without the token, twelve at a time: none of
    // the bodies is read.
    double unauth = phase("100 unauthenticated 15 MiB posts", [&] {
        std::atomic<int> refused{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 12; ++t)
            clients.emplace_back([&, t] {
                for (int i = t; i < 100; i += 12) {
                    RawConnection c(port());
                    if (!c.send_all(testing::invoke_head(port(), 15 * kMiB))) {
                        ++refused;
                        continue;
                    }
                    std::size_t sent = 0;
                    while (sent < 15 * kMiB && c.send_all(chunk)) sent += chunk.size();
                    auto got = c.read_until_closed(std::chrono::seconds(60));
                    if (got.bytes.rfind("HTTP/1.1 401", 0) == 0 || got.bytes.empty()) ++refused;
                }
            });
        for (auto& t : clients) t.join();
        EXPECT_EQ(refused.load(), 100);
    });
    EXPECT_LT(unauth, 64.0);

    // 2. Many small calls from many clients at once.
    phase("12 clients x 25 calls", [&] {
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 12; ++t)
            clients.emplace_back([&] {
                for (int i = 0; i < 25; ++i) ok += small_call() ? 1 : 0;
            });
        for (auto& t : clients) t.join();
        EXPECT_EQ(ok.load(), 12 * 25);
    });

    // 3. Big bodies with the token: four at a time, 4 MiB each.
    double big = phase("8 authenticated 4 MiB calls, 4 at a time", [&] {
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t)
            clients.emplace_back([&] {
                const std::string text(4 * kMiB, 'b');
                const std::string body = R"({"cmd":"size","args":{"text":")" + text + "\"}}";
                for (int i = 0; i < 2; ++i) {
                    RawConnection c(port());
                    if (!c.send_all(testing::invoke_head(port(), body.size(), {{"Authorization", auth()}}) + body)) continue;
                    auto reply = c.read_reply(std::chrono::seconds(120));
                    if (reply && reply->json()["value"] == 4 * kMiB) ++ok;
                }
            });
        for (auto& t : clients) t.join();
        EXPECT_EQ(ok.load(), 8);
    });
    EXPECT_LT(big, 512.0);

    // 4. Readers that stall: calls whose answers are never read, and pages
    // that never read while 150 mirror-sized events go out.
    constexpr int kFrames = 150;
    double stalled = phase("4 unread 1 MiB answers, 4 unread pages x 150 x 410 KB events", [&] {
        std::vector<RawConnection> unread;
        const std::string body = R"({"cmd":"echo","args":{"text":")" + std::string(kMiB, 'e') + "\"}}";
        for (int i = 0; i < 4; ++i) {
            unread.emplace_back(port());
            ASSERT_TRUE(unread.back().send_all(testing::invoke_head(port(), body.size(), {{"Authorization", auth()}}) + body));
        }
        std::vector<std::unique_ptr<BridgeEvents>> pages;
        for (int i = 0; i < 4; ++i) pages.push_back(std::make_unique<BridgeEvents>(port(), token()));
        const std::string frame = "\"" + std::string(410 * 1024, 'F') + "\"";
        for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(bridge_->emit("tabberly://mirror-frame", frame));
        // Meanwhile others are served.
        EXPECT_TRUE(small_call());
        int delivered = 0;
        for (auto& page : pages)
            while (page->next(std::chrono::seconds(5))) ++delivered;
        EXPECT_LT(delivered, 4 * kFrames);
    });
    // Queued in full, the frames alone would take 240 MiB.
    EXPECT_LT(stalled, 160.0);

    // 5. A burst of idle connections: the bridge keeps no more than its cap.
    phase("300 idle connections", [&] {
        std::vector<RawConnection> idle;
        std::size_t connected = 0;
        for (int i = 0; i < 300; ++i) {
            idle.emplace_back(port());
            connected += idle.back().connected() ? 1 : 0;
        }
        // Those over the cap are closed by the bridge; give it the time to
        // reach them all.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::size_t held = open_descriptors() - fds_at_start - connected;
        std::cout << "[load] descriptors held by the bridge with 300 connections open: " << held << "\n";
        EXPECT_LE(held, options_.max_unauthenticated_connections + 16);
    });

    EXPECT_TRUE(small_call());
    std::cout << "[load] most heap of the process during the run: " << highest_ / kMiB << " MiB\n";
}

}  // namespace
}  // namespace vantrel::platform
