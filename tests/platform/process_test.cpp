#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/eventually.hpp"

#include "platform/process.hpp"

using namespace vantrel::platform;
using namespace std::chrono_literals;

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

TEST(Process, AGraceSendsTermFirstAndKillsOnlyWhatStays) {
    struct Case {
        const char* what;
        const char* script;
        std::string signals;  // what the child saw before it ended
    };
    const Case cases[] = {
        {"ends on SIGTERM", "trap 'echo TERM; exit 0' TERM; while :; do sleep 0.05; done", "TERM\n"},
        {"ignores SIGTERM", "trap 'echo TERM' TERM; while :; do sleep 0.05; done", "TERM\n"},
    };
    for (const auto& c : cases) {
        char dir_template[] = "/tmp/vantrel-grace-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        const std::string dir = dir_template;
        ProcessSpec spec;
        spec.argv = {"/bin/sh", "-c", std::string("echo $$ > ") + dir + "/pid; exec 1>" + dir + "/signals; " + c.script};
        spec.timeout = 300ms;
        spec.kill_grace = 300ms;
        auto r = run_process(spec);
        ASSERT_TRUE(r) << c.what;
        EXPECT_TRUE(r->timed_out) << c.what;
        // Answered at the limit; the end and the reaping happen behind it.
        pid_t pid = 0;
        ASSERT_TRUE(vantrel::testing::eventually([&] {
            std::ifstream in(dir + "/pid");
            return static_cast<bool>(in >> pid);
        })) << c.what;
        EXPECT_TRUE(vantrel::testing::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << c.what;
        std::ifstream in(dir + "/signals");
        std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, c.signals) << c.what;
        std::filesystem::remove_all(dir);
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
    spec.argv = {"/bin/sh", "-c", "sleep 0.4; exit 5"};
    auto c = ChildProcess::spawn(spec);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait_for(50ms), std::nullopt);
    EXPECT_FALSE(c->finished());
    auto status = c->wait_for(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 5);
    EXPECT_TRUE(c->finished());
}
