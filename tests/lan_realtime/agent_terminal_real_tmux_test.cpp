// The real tmux on servers of the test's own, with a stand-in for the agent:
// a script called claude that writes each line it reads to a file. The
// injection sees only the processes of these servers (a /proc of links), so
// no agent of the machine or of another test is ever typed into.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "injection_rig.hpp"
#include "lan_realtime/terminal_injection.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/proc_tree.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;

const std::string kNotInFront =
    "the agent is not in front of its terminal (stopped or in the background): the text is on the clipboard";

class RealTmux {
public:
    RealTmux() {
        rig.wayland(false);
        rig.tool_settings().tmux = tmux.value_or("tmux");
        rig.tool_settings().kitty = (dir / "none").string();
        rig.tool_settings().wezterm = (dir / "none").string();
        rig.tool_settings().proc_root = view.path().string();
        rig.apply();
        testing::write_file(dir / "claude",
                            "#!/bin/sh\n"
                            "# Each line read goes to the file named first; \"idle\" only waits.\n"
                            "if [ \"$2\" = idle ]; then while :; do sleep 1; done; fi\n"
                            "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$1\"; done\n");
        fs::permissions(dir / "claude", fs::perms::owner_all);
    }
    ~RealTmux() {
        for (const auto& server : servers_) (void)run(server, {"kill-server"});
    }

    // Starts a server (-S <path> or -L <name>) whose one pane runs `command`.
    ::testing::AssertionResult start(const std::vector<std::string>& server, std::vector<std::string> command) {
        std::vector<std::string> args = {"-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "10"};
        args.insert(args.end(), command.begin(), command.end());
        auto started = run(server, args);
        if (!started || !started->success())
            return ::testing::AssertionFailure() << (started ? started->err : started.error().text());
        servers_.push_back(server);
        return ::testing::AssertionSuccess();
    }
    // Keys typed in the pane as the user would type them (through tmux).
    void type(const std::vector<std::string>& server, const std::string& text) {
        (void)run(server, {"send-keys", "-t", "%0", "-l", "--", text});
        (void)run(server, {"send-keys", "-t", "%0", "Enter"});
    }
    void key(const std::vector<std::string>& server, const std::string& key) {
        (void)run(server, {"send-keys", "-t", "%0", key});
    }
    // The newest claude below the server, shown in the view; none yet.
    std::optional<platform::ProcessEntry> agent(const std::vector<std::string>& server) {
        auto pid = run(server, {"display-message", "-p", "#{pid}"});
        if (!pid || !pid->success()) return std::nullopt;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(view.path(), ec)) fs::remove(entry.path(), ec);
        for (const auto& p : testing::process_tree(std::atoi(pid->out.c_str())))
            fs::create_directory_symlink("/proc/" + std::to_string(p.pid), view / std::to_string(p.pid), ec);
        const std::string_view names[] = {"claude"};
        auto found = platform::find_user_processes(names);
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    std::optional<char> state(std::int64_t pid) {
        auto s = platform::process_stat(pid);
        return s ? std::optional<char>(s->state) : std::nullopt;
    }
    // Runs a command in the pane's shell and waits until the shell has run
    // it: whatever reached the shell before has run by then too.
    bool shell_caught_up(const std::vector<std::string>& server, const std::string& name) {
        type(server, "touch '" + (dir / name).string() + "'");
        return testing::eventually([&] { return fs::exists(dir / name); });
    }
    long notices() const {
        auto lines = rig.log_lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("notify-send", 0) == 0; });
    }

    const std::optional<std::string> tmux = platform::find_program("tmux");
    testing::TempDir dir{"vantrel-tmux"};
    testing::TempDir view{"vantrel-procview"};
    testing::ScopedEnv socket_dir{"TMUX_TMPDIR", dir.path().string()};
    testing::ScopedEnv outside{"TMUX", std::nullopt};
    testing::InjectionRig rig;

private:
    Result<platform::ProcessOutput> run(const std::vector<std::string>& server, const std::vector<std::string>& args) {
        platform::ProcessSpec spec;
        spec.argv = {tmux.value_or("tmux")};
        spec.argv.insert(spec.argv.end(), server.begin(), server.end());
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.timeout = std::chrono::seconds(20);
        return platform::run_process(spec);
    }
    std::vector<std::vector<std::string>> servers_;
};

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

}  // namespace
}  // namespace vantrel::lan_realtime
