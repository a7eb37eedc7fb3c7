#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/child_pipe.hpp"
#include "support/eventually.hpp"
#include "support/grace_child.hpp"

#include "platform/process.hpp"

using namespace vantrel::platform;
using namespace std::chrono_literals;

using vantrel::testing::ChildPipe;
using vantrel::testing::GraceChild;

TEST(Process, CapturesOutputAndExitStatus) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> input;
        int exit_code;
        std::string out;
    } cases[] = {
        {{"/bin/echo", "hello", "world"}, std::nullopt, 0, "hello world\n"},
        {{"/bin/sh", "-c", "exit 3"}, std::nullopt, 3, ""},
        {{"/bin/cat"}, std::string("piped in"), 0, "piped in"},
        {{"/bin/cat"}, std::nullopt, 0, ""},
        // Arguments are never interpreted by a shell.
        {{"/bin/echo", "$(id)", ";", "|"}, std::nullopt, 0, "$(id) ; |\n"},
    };
    for (const auto& c : cases) {
        ProcessSpec spec;
        spec.argv = c.argv;
        spec.stdin_data = c.input;
        spec.timeout = 10s;
        auto r = run_process(spec);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->exit_code, c.exit_code);
        EXPECT_EQ(r->out, c.out);
        EXPECT_FALSE(r->timed_out);
    }
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
    ProcessSpec spec;
    spec.argv = {"/bin/cat"};
    spec.stdin_data = std::string(4 * 1024 * 1024, 'x');
    spec.timeout = 30s;
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), spec.stdin_data->size());
}

TEST(Process, TimeLimitKillsAndReaps) {
    ProcessSpec spec;
    spec.argv = {"/bin/sleep", "30"};
    spec.timeout = 200ms;
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    // Nothing left to reap: the child was collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Output closed is not the end: the exit status still comes from the child's
// own end, or the limit ends it.
TEST(Process, AChildThatClosesItsOutputIsWaitedForUpToTheLimit) {
    struct Case {
        const char* script;
        std::chrono::milliseconds limit;
        bool timed_out;
        int exit_code;
    };
    const Case cases[] = {
        {"exec >&- 2>&-; sleep 0.3; exit 4", 10s, false, 4},
        {"exec >&- 2>&-; sleep 30", 300ms, true, -1},
    };
    for (const auto& c : cases) {
        ProcessSpec spec;
        spec.argv = {"/bin/sh", "-c", c.script};
        spec.timeout = c.limit;
        auto r = run_process(spec);
        ASSERT_TRUE(r) << c.script;
        EXPECT_EQ(r->timed_out, c.timed_out) << c.script;
        if (!c.timed_out) {
            EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
        }
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.script;
    }
}

// A limit and a grace are times by nature: the child says what it saw, and a
// run a busy machine starved is repeated with twice the times.
TEST(Process, AGraceSendsTermFirstAndKillsOnlyWhatStays) {
    struct Case {
        const char* what;
        const char* on_term;  // what the trap does after it has said so
        bool stays;           // so only SIGKILL, a grace after SIGTERM, ends it
    };
    const Case cases[] = {
        {"ends on SIGTERM", "exit 0", false},
        {"ignores SIGTERM", ":", true},
    };
    for (const auto& c : cases) {
        std::string seen;
        for (auto times = 250ms;; times *= 2) {
            GraceChild child;
            ProcessSpec spec;
            spec.argv = {"/bin/sh", "-c", child.script(c.on_term)};
            spec.timeout = times;
            spec.kill_grace = times;
            const auto started = std::chrono::steady_clock::now();
            auto r = run_process(spec);
            child.started();
            ASSERT_TRUE(r) << c.what;
            EXPECT_TRUE(r->timed_out) << c.what;
            // Answered at the limit; the end and the reaping happen behind it.
            const auto record = child.record();
            const auto lived = std::chrono::steady_clock::now() - started;
            seen = record.seen;
            if (!record.ended) {
                ADD_FAILURE() << c.what << ": still running long after its grace";
                break;
            }
            EXPECT_TRUE(record.reaped) << c.what;
            // Not killed before its time (a load only makes it later); the
            // limits are counted in whole milliseconds.
            EXPECT_GE(lived, (c.stays ? 2 * times : times) - 2ms) << c.what;
            if (record.had_its_turn() || times >= 8s) break;
        }
        EXPECT_EQ(seen, "ready\nTERM\n") << c.what;
    }
}

TEST(Process, MissingProgramIsAnError) {
    ProcessSpec spec;
    spec.argv = {"/nonexistent/tool"};
    auto r = run_process(spec);
    // posix_spawn reports exec failure either as an error or as exit 127.
    if (r) {
        EXPECT_EQ(r->exit_code, 127);
    }
}

TEST(Process, EnvironmentOverrides) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "printf '%s|%s' \"$VANTREL_A\" \"${HOME-unset}\""};
    spec.env_set = {{"VANTREL_A", "1"}};
    spec.env_unset = {"HOME"};
    auto r = run_process(spec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "1|unset");
}

TEST(ChildProcess, TerminateOnlyWhileOurs) {
    ProcessSpec spec;
    spec.argv = {"/bin/sleep", "30"};
    auto c = ChildProcess::spawn(spec);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->finished());
    EXPECT_TRUE(c->terminate());
    int status = c->wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(c->finished());
    EXPECT_FALSE(c->terminate());  // reaped: the pid is no longer ours
}

TEST(ChildProcess, WaitForGivesTheStatusOrNothingAtTheLimit) {
    ProcessSpec spec;
    ChildPipe go(ChildPipe::Child::reads);  // the child ends once the test closes its end
    spec.argv = {"/bin/sh", "-c", "read x <" + go.child_path() + "; exit 5"};
    auto c = ChildProcess::spawn(spec);
    go.close_child_end();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait_for(50ms), std::nullopt);
    EXPECT_FALSE(c->finished());
    go.close_our_end();
    auto status = c->wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 5);
    EXPECT_TRUE(c->finished());
}
