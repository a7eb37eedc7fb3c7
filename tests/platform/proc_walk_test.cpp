// The walks over /proc while processes start and end beside them: a process
// reaped between the open of one of its files and the read (the read then
// fails with ESRCH) is left out of the walk, and the others are still found.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_tools.hpp"
#include "support/eventually.hpp"
#include "support/proc_tree.hpp"

namespace vantrel::platform {
namespace {

constexpr const char* kSteadyName = "vantrel-steady";

// Children that end at once, started and reaped in batches on threads of
// their own until it goes: many processes leave /proc at every moment. vfork
// copies no page tables, so a child costs little even from a large process.
class ProcessChurn {
public:
    explicit ProcessChurn(int threads) {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    std::array<pid_t, 16> pids{};
                    std::size_t n = 0;
                    for (; n < pids.size(); ++n) {
                        const pid_t pid = ::vfork();
                        if (pid == 0) ::_exit(0);
                        if (pid < 0) break;
                        pids[n] = pid;
                    }
                    for (std::size_t i = 0; i < n; ++i) ::waitpid(pids[i], nullptr, 0);
                    reaped_ += n;
                }
            });
    }
    std::size_t reaped() const { return reaped_.load(); }

private:
    std::atomic<std::size_t> reaped_{0};
    std::vector<std::jthread> threads_;
};

// A child that stays until killed, under a name of its own.
struct SteadyChild {
    pid_t pid = ::fork();
    SteadyChild() {
        if (pid == 0) {
            ::prctl(PR_SET_NAME, kSteadyName);
            for (;;) ::pause();
        }
    }
    ~SteadyChild() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(ProcWalk, ProcessesEndingBesideTheWalksAreSkipped) {
    SteadyChild steady;
    ASSERT_GT(steady.pid, 0);
    // Named once the child has run its first steps.
    ASSERT_TRUE(testing::eventually([&] { return process_comm(steady.pid) == kSteadyName; }));

    const struct {
        const char* name;
        bool (*finds_steady)(pid_t steady);
    } walks[] = {
        {"the tests' process tree",
         [](pid_t steady) {
             const auto tree = testing::process_tree(::getpid());
             return std::any_of(tree.begin(), tree.end(),
                                [&](const testing::ProcStat& p) { return p.pid == steady && p.comm == kSteadyName; });
         }},
        {"the user's processes",
         [](pid_t) {
             const auto names = user_process_names();
             return std::find(names.begin(), names.end(), kSteadyName) != names.end();
         }},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        ProcessChurn churn(4);
        // Enough processes gone beside the walks that one ends within some
        // walk's read: with the file read through a stream, which then
        // threw, that came about once in about a thousand processes.
        int walked = 0;
        int missed = 0;
        while (walked < 50 || (churn.reaped() < 10000 && walked < 3000)) {
            try {
                if (!walk.finds_steady(steady.pid)) ++missed;
            } catch (const std::exception& e) {
                FAIL() << "walk " << walked << " threw: " << e.what();
            }
            ++walked;
        }
        EXPECT_EQ(missed, 0) << "of " << walked << " walks";
    }
}

}  // namespace
}  // namespace vantrel::platform
