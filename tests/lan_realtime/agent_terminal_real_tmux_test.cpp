// Dictated text through the real tmux, on servers of the test's own, into
// the stand-in agents of real_tmux_rig.hpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "lan_realtime/terminal_injection.hpp"
#include "real_tmux_rig.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/fake_proc.hpp"
#include "support/files.hpp"
#include "support/proc_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;
using namespace real_tmux;

// The pane's shell in front of the agent (stopped with Ctrl-Z, or the agent
// started with &) never gets the dictated command; the agent in front of the
// same pane gets every text as one line and Enter.
TEST(AgentTerminalRealTmux, AShellInFrontOfTheAgentNeverRunsTheText) {
    struct Case {
        const char* what;
        bool background;
    };
    for (const Case c : {Case{"stopped with Ctrl-Z", false}, Case{"started with &", true}}) {
        SCOPED_TRACE(c.what);
        RealTmux t;
        if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
        const std::vector<std::string> server = {"-S", (t.dir / "server").string()};
        ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
        const std::string typed = (t.dir / "typed.txt").string();
        t.type(server, "'" + (t.dir / "claude").string() + "' '" + typed + "'" + (c.background ? " idle &" : ""));
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)).has_value(); }));
        if (c.background) {
            ASSERT_TRUE(t.shell_caught_up(server, "started"));
            ASSERT_FALSE(platform::in_front_of_terminal(*agent));
        } else {
            ASSERT_TRUE(testing::eventually([&] { return platform::in_front_of_terminal(*agent); }));
            t.key(server, "C-z");
            ASSERT_TRUE(testing::eventually([&] { return t.state(agent->pid) == 'T'; }));
        }

        const std::string command = "echo typed-into-the-shell > '" + (t.dir / "marker").string() + "'";
        auto r = inject_text_into_terminal(command, "claude", t.rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), kNotInFront);
        ASSERT_TRUE(t.shell_caught_up(server, "caught-up"));
        EXPECT_FALSE(fs::exists(t.dir / "marker"));
        EXPECT_EQ(t.rig.tools.read("wl-copy.stdin"), command);
        EXPECT_EQ(t.notices(), 1);

        if (c.background) continue;
        // Back in front: it reads the text as one line.
        t.type(server, "fg");
        ASSERT_TRUE(testing::eventually([&] { return platform::in_front_of_terminal(*agent); }));
        auto sent = inject_text_into_terminal("first half\nsecond half", "claude", t.rig.options);
        ASSERT_TRUE(sent) << sent.error().text();
        EXPECT_EQ(*sent, "tmux");
        EXPECT_TRUE(testing::eventually([&] {
            return fs::exists(typed) && testing::read_file(typed) == "first half second half\n";
        })) << (fs::exists(typed) ? testing::read_file(typed) : "(nothing)");
        EXPECT_EQ(t.notices(), 1);
    }
}

// An agent on a server of its own name (tmux -L) is reached through the
// socket its TMUX names, while no default server runs.
TEST(AgentTerminalRealTmux, AnAgentOnAnotherServerIsReachedThroughItsOwnTmux) {
    RealTmux t;
    if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::string> server = {"-L", "vantrel-other"};
    const std::string typed = (t.dir / "typed.txt").string();
    ASSERT_TRUE(t.start(server, {(t.dir / "claude").string(), typed}));
    std::optional<platform::ProcessEntry> agent;
    ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
    const std::string text = "say \"hi\" $(id) `x` 'it''s' \u00e9\u6587 \\n";
    auto r = inject_text_into_terminal(text + "\r\nand more", "claude", t.rig.options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "tmux");
    EXPECT_TRUE(testing::eventually([&] {
        return fs::exists(typed) && testing::read_file(typed) == text + " and more\n";
    })) << (fs::exists(typed) ? testing::read_file(typed) : "(nothing)");
}

// tmux never parses the text: a final ";", "\;", quotes, a format and a
// long line arrive exactly, then Enter; bracketed where the agent asked.
TEST(AgentTerminalRealTmux, TextsArriveExactlyThenEnter) {
    const std::string texts[] = {
        "run the tests;",
        "a;;",
        "x\\;",
        "say \"hi\" 'it''s' `id`",
        "echo $(id) ${HOME} #{pane_id} %1 ~",
        std::string(20 * 1024 - 3, 'w') + " ;;",
    };
    for (const bool bracketed : {false, true}) {
        SCOPED_TRACE(bracketed ? "bracketed paste" : "plain");
        RealTmux t;
        if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
        const std::vector<std::string> server = {"-S", (t.dir / "server").string()};
        const std::string typed = (t.dir / "typed.txt").string();
        std::vector<std::string> command = {(t.dir / "claude").string(), typed};
        if (bracketed) command.push_back("bracketed");
        ASSERT_TRUE(t.start(server, command));
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
        std::string lines;
        for (const auto& text : texts) {
            SCOPED_TRACE(text.substr(0, 40));
            auto r = inject_text_into_terminal(text, "claude", t.rig.options);
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, "tmux");
            lines += (bracketed ? "\x1b[200~" + text + "\x1b[201~" : text) + "\n";
            EXPECT_TRUE(t.typed(typed, lines)) << testing::read_file(typed).substr(0, 200);
        }
    }
}

// With synchronize-panes on in the agent's window, keys sent to its pane go
// to every pane: nothing is typed, and a shell in the sibling pane never
// runs the text. With it off, the agent alone gets the line.
TEST(AgentTerminalRealTmux, ASynchronizedWindowGetsNothing) {
    RealTmux t;
    if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
    const std::vector<std::string> server = {"-S", (t.dir / "server").string()};
    ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
    ASSERT_TRUE(t.command(server, {"split-window", "-d", "-t", "%0", "bash --noprofile --norc -i"}));
    const std::string typed = (t.dir / "typed.txt").string();
    t.type(server, "'" + (t.dir / "claude").string() + "' '" + typed + "'");
    std::optional<platform::ProcessEntry> agent;
    ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
    const std::string marker = (t.dir / "marker").string();
    const std::string command = "echo pwned > '" + marker + "'";

    ASSERT_TRUE(t.command(server, {"set-window-option", "-t", "%0", "synchronize-panes", "on"}));
    auto r = inject_text_into_terminal(command, "claude", t.rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kDictationCopied);
    EXPECT_EQ(r.error().text(),
              "Dictated text copied, not typed: tmux copies keys to every pane of this window; paste it with Ctrl+Shift+V");
    EXPECT_EQ(t.rig.tools.read("wl-copy.stdin"), command);
    EXPECT_EQ(t.notices(), 1);
    ASSERT_TRUE(t.command(server, {"set-window-option", "-t", "%0", "synchronize-panes", "off"}));
    ASSERT_TRUE(t.shell_caught_up(server, "sibling-caught-up", "%1"));
    EXPECT_FALSE(fs::exists(marker));

    auto sent = inject_text_into_terminal(command, "claude", t.rig.options);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_TRUE(t.typed(typed, command + "\n"));
    ASSERT_TRUE(t.shell_caught_up(server, "sibling-caught-up-again", "%1"));
    EXPECT_FALSE(fs::exists(marker));

    // Turned on after the pane was listed: tmux's own look in the command
    // that sends the keys withholds them.
    for (const KeyStep step : {KeyStep::text, KeyStep::enter}) {
        SCOPED_TRACE(step == KeyStep::text ? "on before the text" : "on before Return");
        t.rig.options.before_keys = [&](KeyStep now) {
            if (now == step) {
                ASSERT_TRUE(t.command(server, {"set-window-option", "-t", "%0", "synchronize-panes", "on"}));
            }
        };
        auto late = inject_text_into_terminal(command, "claude", t.rig.options);
        ASSERT_FALSE(late);
        if (step == KeyStep::text) {
            EXPECT_EQ(late.error().text(), "Dictated text copied, not typed: tmux copies keys to every pane of this window; "
                                           "paste it with Ctrl+Shift+V");
        } else {
            EXPECT_EQ(late.error().code(), kDictationNoReturn);
        }
        ASSERT_TRUE(t.command(server, {"set-window-option", "-t", "%0", "synchronize-panes", "off"}));
        ASSERT_TRUE(t.shell_caught_up(server, step == KeyStep::text ? "late-1" : "late-2", "%1"));
        EXPECT_FALSE(fs::exists(marker));
    }
}

// A process that holds a terminal of the pane's number without running in
// the pane: a forked child in a new devpts instance of a private mount
// namespace (what a container's terminal looks like from here). -1 with
// `skip` set where that can't be made.
struct OtherInstanceAgent {
    pid_t pid = -1;
    std::string skip;
    ~OtherInstanceAgent() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};
void start_in_other_instance(OtherInstanceAgent& out, const std::string& program, int number) {
    if (::geteuid() != 0) {
        out.skip = "a devpts instance of its own needs root; running as uid " + std::to_string(::geteuid());
        return;
    }
    const std::string slave = "/dev/pts/" + std::to_string(number);
    const char* argv[] = {program.c_str(), "/dev/null", "idle", nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        // System calls only, in the child of a threaded process.
        ::close(report[0]);
        char step = 'n';
        if (::unshare(CLONE_NEWNS) == 0 && (step = 'p', ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) &&
            (step = 'm', ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") == 0)) {
            step = 'o';
            for (int n = 0; n <= number; ++n) {
                const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
                unsigned index = 0;
                int unlock = 0;
                if (master < 0 || ::ioctl(master, TIOCGPTN, &index) != 0 || ::ioctl(master, TIOCSPTLCK, &unlock) != 0) break;
                if (static_cast<int>(index) == number) {
                    step = 's';
                    if (::setsid() < 0) break;
                    const int tty = ::open(slave.c_str(), O_RDWR);  // its controlling terminal
                    if (tty < 0) break;
                    ::execv(argv[0], const_cast<char* const*>(argv));
                    step = 'x';
                    break;
                }
            }
        }
        (void)::write(report[1], &step, 1);
        ::_exit(1);
    }
    ::close(report[1]);
    char step = 0;
    const ssize_t n = child > 0 ? ::read(report[0], &step, 1) : -1;
    ::close(report[0]);
    if (child > 0 && n == 0) {
        out.pid = child;
        return;
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
    out.skip = std::string("no devpts instance of its own could be made here (step ") + step + ")";
}

// The pane's shell never gets the text meant for a process elsewhere whose
// terminal has the pane's number: one in another devpts instance, and one
// the process table shows that way.
TEST(AgentTerminalRealTmux, AnAgentOutsideThePaneOnATerminalOfItsNumberGetsNothing) {
    for (const bool other_instance : {true, false}) {
        SCOPED_TRACE(other_instance ? "another devpts instance" : "the process table");
        RealTmux t;
        if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
        // The default server (TMUX_TMPDIR is the test's): the agent has no TMUX.
        const std::vector<std::string> server;
        ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
        const std::string tty = t.pane_tty(server);
        ASSERT_TRUE(tty.starts_with("/dev/pts/")) << tty;
        const int number = std::atoi(tty.c_str() + 9);
        ASSERT_TRUE(t.shell_caught_up(server, "started"));
        (void)t.agent(server);  // the view: the server's processes

        OtherInstanceAgent outside;
        testing::FakeProcTree table;
        if (other_instance) {
            start_in_other_instance(outside, (t.dir / "claude").string(), number);
            if (!outside.skip.empty()) {
                std::cout << "[ SKIPPED  ] " << outside.skip << "\n";
                continue;
            }
            fs::create_directory_symlink("/proc/" + std::to_string(outside.pid), t.view / std::to_string(outside.pid));
        } else {
            table.add(testing::FakeProcess{.pid = 999999, .name = "claude", .tty_nr = testing::pts_tty_nr(number), .started = 1});
            fs::create_directory_symlink(table.dir() / "999999", t.view / "999999");
        }
        const std::string_view names[] = {"claude"};
        std::vector<platform::ProcessEntry> found;
        ASSERT_TRUE(testing::eventually([&] {
            found = platform::find_user_processes(names);
            return found.size() == 1 && found.front().terminal == tty && platform::in_front_of_terminal(found.front());
        }));

        const std::string marker = (t.dir / "marker").string();
        auto r = inject_text_into_terminal("echo typed-into-the-shell > '" + marker + "'", "claude", t.rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), "Dictated text copied, not typed: no terminal of the agent can be reached (tmux's pane "
                                    "%0 on " + tty + " does not run the agent); paste it with Ctrl+Shift+V");
        ASSERT_TRUE(t.shell_caught_up(server, "caught-up"));
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(t.notices(), 1);
    }
}

// The agent stopped after the last look, before the keys: tmux's own look
// in the same command list withholds the text; stopped after the text,
// before Return, Return is withheld and the reply says where the line is.
TEST(AgentTerminalRealTmux, AnAgentStoppedBetweenTheLookAndTheKeys) {
    for (const KeyStep stop_before : {KeyStep::text, KeyStep::enter}) {
        SCOPED_TRACE(stop_before == KeyStep::text ? "before the text" : "before Return");
        RealTmux t;
        if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
        const std::vector<std::string> server = {"-S", (t.dir / "server").string()};
        ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
        const std::string typed = (t.dir / "typed.txt").string();
        t.type(server, "'" + (t.dir / "claude").string() + "' '" + typed + "'");
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
        const std::string tty = *agent->terminal;
        // Nothing waits on the terminal's input: the agent has read what came.
        auto drained = [&] {
            const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            int queued = -1;
            if (fd >= 0) {
                (void)::ioctl(fd, FIONREAD, &queued);
                ::close(fd);
            }
            return queued == 0;
        };
        bool stopped = false;
        t.rig.options.before_keys = [&](KeyStep step) {
            if (step != stop_before) return;
            if (step == KeyStep::enter) {
                ASSERT_TRUE(testing::eventually(drained));
            }
            t.key(server, "C-z");
            stopped = testing::eventually([&] { return t.state(agent->pid) == 'T' && !platform::in_front_of_terminal(*agent); });
        };
        const std::string marker = (t.dir / "marker").string();
        const std::string text = "echo typed-into-the-shell > '" + marker + "'";
        auto r = inject_text_into_terminal(text, "claude", t.rig.options);
        ASSERT_TRUE(stopped);
        ASSERT_FALSE(r);
        if (stop_before == KeyStep::text) {
            EXPECT_EQ(r.error().code(), kDictationCopied);
            EXPECT_EQ(r.error().text(), kNotInFront);
        } else {
            // Had the agent not read the line yet, bash would have it on its prompt line.
            EXPECT_EQ(r.error().code(), kDictationNoReturn);
            EXPECT_EQ(r.error().text(), no_return_to("bash"));
        }
        EXPECT_EQ(t.notices(), 1);
        ASSERT_TRUE(t.shell_caught_up(server, "caught-up"));
        EXPECT_FALSE(fs::exists(marker));
        if (stop_before == KeyStep::text) continue;
        // The line is the agent's, waiting for Return: back in front, Enter sends it.
        t.type(server, "fg");
        ASSERT_TRUE(testing::eventually([&] { return platform::in_front_of_terminal(*agent); }));
        t.key(server, "Enter");
        EXPECT_TRUE(t.typed(typed, text + "\n"));
    }
}

// The sandbox case the session rule is for: the agent started from the
// pane's own shell, in the background, in a devpts instance of its own whose
// terminal has the pane's number, and in a session of its own. It descends
// from the pane's shell; the pane's shell never gets its text.
TEST(AgentTerminalRealTmux, AnAgentStartedFromThePaneOnAnotherDevptsInstanceGetsNothing) {
    RealTmux t;
    if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "a devpts instance of its own needs root; running as uid " << ::geteuid();
    if (!platform::find_program("unshare") || !platform::find_program("perl"))
        GTEST_SKIP() << "unshare or perl is not installed";
    expect_an_agent_on_another_devpts_gets_nothing(t, "unshare --mount", "claude", "/dev/null idle", "claude");
}

// With the agent's pane in one of tmux's modes or taking no input, a paste
// would reach the agent while Return went to the mode (or neither would go
// anywhere): nothing is typed and the reply says why. Once the pane is back,
// the next text arrives alone, so nothing of the first one did. A mode begun
// between the text and Return withholds Return.
TEST(AgentTerminalRealTmux, NothingReachesAPaneInAModeOrWithoutInput) {
    RealTmux t;
    if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
    const std::string socket = (t.dir / "server").string();
    const std::vector<std::string> server = {"-S", socket};
    const std::string typed = (t.dir / "typed.txt").string();
    ASSERT_TRUE(t.start(server, {(t.dir / "claude").string(), typed}));
    // A client attached, as the user's terminal: a mode reads its keys.
    ASSERT_TRUE(t.start({"-L", "vantrel-client"}, {"env", "-u", "TMUX", *t.tmux, "-S", socket, "attach"}));
    ASSERT_TRUE(testing::eventually([&] { return !t.shown(server, "#{client_name}").empty(); }));
    std::optional<platform::ProcessEntry> agent;
    ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
    auto back = [&] { return t.shown(server, "#{pane_in_mode} #{pane_input_off}") == "0 0"; };
    struct Case {
        const char* what;
        std::vector<std::string> enter, leave;
        std::string why;
    };
    const Case cases[] = {
        {"copy mode", {"copy-mode", "-t", "%0"}, {"send-keys", "-t", "%0", "q"}, "tmux's pane is in copy mode"},
        {"choose-tree", {"choose-tree", "-t", "%0"}, {"send-keys", "-t", "%0", "q"},
         "tmux's pane is in the session and window chooser (choose-tree)"},
        {"input off", {"select-pane", "-d", "-t", "%0"}, {"select-pane", "-e", "-t", "%0"},
         "tmux's pane does not take input"},
    };
    std::string lines;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(t.command(server, c.enter));
        auto r = inject_text_into_terminal(std::string("withheld in ") + c.what, "claude", t.rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), "Dictated text copied, not typed: " + c.why + "; paste it with Ctrl+Shift+V");
        ASSERT_TRUE(t.command(server, c.leave));
        ASSERT_TRUE(testing::eventually(back));
        auto sent = inject_text_into_terminal(std::string("after ") + c.what, "claude", t.rig.options);
        ASSERT_TRUE(sent) << sent.error().text();
        EXPECT_EQ(*sent, "tmux");
        lines += std::string("after ") + c.what + "\n";
        EXPECT_TRUE(t.typed(typed, lines)) << testing::read_file(typed);
    }
    EXPECT_EQ(t.notices(), 3);

    // Copy mode begun once the text is out: Return waits, the line with it.
    t.rig.options.before_keys = [&](KeyStep step) {
        if (step == KeyStep::enter) {
            ASSERT_TRUE(t.command(server, {"copy-mode", "-t", "%0"}));
        }
    };
    auto late = inject_text_into_terminal("the line", "claude", t.rig.options);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code(), kDictationNoReturn);
    EXPECT_EQ(late.error().text(), "typed, but tmux's pane went into copy mode before Return: the line may still be on "
                                   "the terminal; the text is also on the clipboard");
    ASSERT_TRUE(t.command(server, {"send-keys", "-t", "%0", "q"}));
    ASSERT_TRUE(testing::eventually(back));
    t.key(server, "Enter");
    EXPECT_TRUE(t.typed(typed, lines + "the line\n")) << testing::read_file(typed);
}

// tmux's look sees the agent stop only as another name in front. A program in
// front named like the pane's shell (an agent started through a bash script)
// can't be told from the shell: nothing is typed. A name full of what tmux's
// formats read (, } #) is still compared: the text arrives while the agent is
// in front, and nothing once it has stopped. An agent that is the pane's own
// first process is typed into whatever its name.
TEST(AgentTerminalRealTmux, TmuxSeesTheAgentStopWhateverItsName) {
    RealTmux t;
    if (!t.tmux) GTEST_SKIP() << "tmux is not installed";
    const std::string marker = (t.dir / "marker").string();
    const std::string command = "echo typed-into-the-shell > '" + marker + "'";
    const std::string claude = (t.dir / "claude").string();
    {
        SCOPED_TRACE("started through a bash script");
        const std::vector<std::string> server = {"-S", (t.dir / "wrapped").string()};
        ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
        const std::string typed = (t.dir / "wrapped.txt").string();
        const std::string wrapper = t.program("run-agent", "#!/bin/bash\n'" + claude + "' \"$@\"\nstatus=$?\n");
        t.type(server, "'" + wrapper + "' '" + typed + "'");
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
        ASSERT_EQ(t.shown(server, "#{pane_current_command}"), "bash");
        auto r = inject_text_into_terminal(command, "claude", t.rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), "Dictated text copied, not typed: the program in front of tmux's pane has the name "
                                    "of the shell behind it, so tmux could not see the agent stop (start the agent "
                                    "directly in the pane, or with exec from its wrapper, to have it typed); paste it "
                                    "with Ctrl+Shift+V");
        EXPECT_EQ(t.notices(), 1);
        // Stopped now, as it could have been between the look and the keys.
        t.key(server, "C-z");
        ASSERT_TRUE(testing::eventually([&] { return t.state(agent->pid) == 'T'; }));
        ASSERT_TRUE(t.shell_caught_up(server, "wrapped-caught-up"));
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(typed));
    }
    {
        SCOPED_TRACE("a name of , } and #");
        const std::vector<std::string> server = {"-S", (t.dir / "named").string()};
        ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
        const std::string typed = (t.dir / "named.txt").string();
        const std::string named = t.program(
            "named-agent", "#!/bin/bash\nexec -a 'w,r}a#p' /bin/sh -c '\"$0\" \"$1\"; exit' '" + claude + "' '" + typed + "'\n");
        t.type(server, "'" + named + "'");
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] {
            return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent) &&
                   t.shown(server, "#{pane_current_command}") == "w,r}a#p";
        }));
        auto sent = inject_text_into_terminal("while in front", "claude", t.rig.options);
        ASSERT_TRUE(sent) << sent.error().text();
        EXPECT_TRUE(t.typed(typed, "while in front\n"));
        bool stopped = false;
        t.rig.options.before_keys = [&](KeyStep step) {
            if (step != KeyStep::text) return;
            t.key(server, "C-z");
            stopped = testing::eventually([&] { return t.state(agent->pid) == 'T' && !platform::in_front_of_terminal(*agent); });
        };
        auto r = inject_text_into_terminal(command, "claude", t.rig.options);
        t.rig.options.before_keys = nullptr;
        ASSERT_TRUE(stopped);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), kNotInFront);
        ASSERT_TRUE(t.shell_caught_up(server, "named-caught-up"));
        EXPECT_FALSE(fs::exists(marker));
    }
    {
        SCOPED_TRACE("the pane's own first process");
        const std::vector<std::string> server = {"-S", (t.dir / "first").string()};
        const std::string typed = (t.dir / "first.txt").string();
        ASSERT_TRUE(t.start(server, {claude, typed}));
        std::optional<platform::ProcessEntry> agent;
        ASSERT_TRUE(testing::eventually([&] { return (agent = t.agent(server)) && platform::in_front_of_terminal(*agent); }));
        const auto pane_pid = std::atoll(t.shown(server, "#{pane_pid}").c_str());
        ASSERT_EQ(agent->pid, pane_pid);
        const auto behind = platform::names_behind(*agent, pane_pid);
        EXPECT_TRUE(behind.empty());
        auto sent = inject_text_into_terminal("to the first process", "claude", t.rig.options);
        ASSERT_TRUE(sent) << sent.error().text();
        EXPECT_TRUE(t.typed(typed, "to the first process\n"));
    }
}

}  // namespace
}  // namespace vantrel::lan_realtime
