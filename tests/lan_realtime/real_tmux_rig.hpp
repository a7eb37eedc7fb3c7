#pragma once
// The real tmux on servers of the test's own, with stand-ins for the agent:
// claude, a script that reads its terminal byte by byte (as a TUI does) and
// writes each line to a file, and codex, which does the same after making
// itself non-dumpable. The injection sees only the processes of these
// servers (a /proc of links), so no agent of the machine or of another test
// is ever typed into.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "injection_rig.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/proc_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime::real_tmux {

namespace fs = std::filesystem;

using testing::kNoReturn;
using testing::kNotInFront;
using testing::no_return_to;

class RealTmux {
public:
    RealTmux() {
        rig.wayland(false);
        rig.tool_settings().tmux = tmux.value_or("tmux");
        rig.tool_settings().kitty = (dir / "none").string();
        rig.tool_settings().wezterm = (dir / "none").string();
        rig.tool_settings().proc_root = view.path().string();
        rig.tool_settings().stat_device = {};  // the real devices
        rig.apply();
        testing::write_file(dir / "claude",
                            "#!/bin/sh\n"
                            "# Each line read goes to the file named first; \"idle\" only waits;\n"
                            "# \"bracketed\" asks the terminal for bracketed paste.\n"
                            "if [ \"$2\" = idle ]; then while :; do sleep 1; done; fi\n"
                            "[ \"$2\" = bracketed ] && printf '\\033[?2004h'\n"
                            "stty -icanon\n"
                            "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$1\"; done\n");
        fs::permissions(dir / "claude", fs::perms::owner_all);
        // codex as its release builds are: not dumpable, so its descriptors
        // and environment are hidden from every process of its account.
        testing::write_file(dir / "codex",
                            "#!/usr/bin/python3\n"
                            "# Each line read goes to the file named first.\n"
                            "import ctypes, os, sys, termios\n"
                            "if ctypes.CDLL(None).prctl(4, 0, 0, 0, 0) != 0: sys.exit(3)  # PR_SET_DUMPABLE\n"
                            "mode = termios.tcgetattr(0)\n"
                            "mode[3] &= ~termios.ICANON\n"
                            "termios.tcsetattr(0, termios.TCSANOW, mode)\n"
                            "line = b''\n"
                            "while True:\n"
                            "    byte = os.read(0, 1)\n"
                            "    if not byte: break\n"
                            "    if byte != b'\\n': line += byte; continue\n"
                            "    with open(sys.argv[1], 'ab') as out: out.write(line + b'\\n')\n"
                            "    line = b''\n");
        fs::permissions(dir / "codex", fs::perms::owner_all);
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
    void type(const std::vector<std::string>& server, const std::string& text, const std::string& pane = "%0") {
        (void)run(server, {"send-keys", "-t", pane, "-l", "--", text});
        (void)run(server, {"send-keys", "-t", pane, "Enter"});
    }
    void key(const std::vector<std::string>& server, const std::string& key) {
        (void)run(server, {"send-keys", "-t", "%0", key});
    }
    // Any other tmux command; true when it succeeded.
    bool command(const std::vector<std::string>& server, const std::vector<std::string>& args) {
        auto r = run(server, args);
        return r && r->success();
    }
    // The terminal of the pane, from tmux.
    std::string pane_tty(const std::vector<std::string>& server, const std::string& pane = "%0") {
        return shown(server, "#{pane_tty}", pane);
    }
    // A format as tmux expands it for the pane.
    std::string shown(const std::vector<std::string>& server, const std::string& format, const std::string& pane = "%0") {
        auto r = run(server, {"display-message", "-p", "-t", pane, format});
        return r && r->success() ? std::string(util::trim_unicode(r->out)) : std::string();
    }
    // An executable file in the test's folder.
    std::string program(const std::string& name, const std::string& text) {
        testing::write_file(dir / name, text);
        fs::permissions(dir / name, fs::perms::owner_all);
        return (dir / name).string();
    }
    // The newest agent of that name below the server, shown in the view;
    // none yet.
    std::optional<platform::ProcessEntry> agent(const std::vector<std::string>& server,
                                                std::string_view name = "claude") {
        auto pid = run(server, {"display-message", "-p", "#{pid}"});
        if (!pid || !pid->success()) return std::nullopt;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(view.path(), ec)) fs::remove_all(entry.path(), ec);
        for (const auto& p : testing::process_tree(std::atoi(pid->out.c_str())))
            fs::create_directory_symlink("/proc/" + std::to_string(p.pid), view / std::to_string(p.pid), ec);
        const std::string_view names[] = {name};
        auto found = platform::find_user_processes(names);
        // A child the stand-in forks for a command (stty) has its name until
        // it runs the command: it is not the agent.
        for (const auto& p : found)
            if (std::none_of(found.begin(), found.end(), [&](const auto& q) { return q.pid == p.parent; })) return p;
        return std::nullopt;
    }
    std::optional<char> state(std::int64_t pid) {
        auto s = platform::process_stat(pid);
        return s ? std::optional<char>(s->state) : std::nullopt;
    }
    // Runs a command in the pane's shell and waits until the shell has run
    // it: whatever reached the shell before has run by then too.
    bool shell_caught_up(const std::vector<std::string>& server, const std::string& name, const std::string& pane = "%0") {
        type(server, "touch '" + (dir / name).string() + "'", pane);
        return testing::eventually([&] { return fs::exists(dir / name); });
    }
    // Whether the file holds these lines, once the agent has written them.
    bool typed(const std::string& file, const std::string& lines) {
        return testing::eventually([&] { return fs::exists(file) && testing::read_file(file) == lines; });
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

// Processes a test started elsewhere than below itself, ended with it.
struct Ended {
    std::vector<pid_t> pids;
    ~Ended() {
        for (pid_t pid : pids)
            if (pid > 0) ::kill(pid, SIGKILL);
    }
};

// Run from a shell: in a mount namespace of its own (unshare --mount), it
// mounts a devpts instance of its own, takes that instance's terminals up to
// <number>, and starts <program> on terminal <number> in a session of its
// own, waiting for it. It writes "started <pid>" or why not to <report>.
inline constexpr const char* kOtherInstance = R"(use strict; use warnings; use Fcntl; use POSIX ();
$^F = 1023;  # the terminals' masters stay open in the program started
my ($number, $report, @program) = @ARGV;
sub report { open(my $f, '>', "$report.new") or exit 1; print $f $_[0]; close $f; rename("$report.new", $report); }
system('mount', '-t', 'devpts', '-o', 'newinstance,ptmxmode=0666', 'devpts', '/dev/pts') == 0
    or do { report("mount of a devpts instance failed"); exit 1 };
my @masters;
for my $n (0 .. $number) {
    sysopen(my $master, '/dev/pts/ptmx', O_RDWR | O_NOCTTY) or do { report("no terminal: $!"); exit 1 };
    my $index = pack('I', 0);
    ioctl($master, 0x80045430, $index) or do { report("TIOCGPTN: $!"); exit 1 };
    ioctl($master, 0x40045431, my $unlock = pack('i', 0)) or do { report("TIOCSPTLCK: $!"); exit 1 };
    push @masters, $master;
    last if unpack('I', $index) == $number;
}
my $pid = fork();
if ($pid == 0) {
    POSIX::setsid();
    sysopen(my $tty, "/dev/pts/$number", O_RDWR) or exit 1;
    POSIX::dup2(fileno($tty), $_) for 0 .. 2;
    exec(@program) or exit 1;
}
report("started $pid");
waitpid($pid, 0);
)";

// The sandbox case: an agent started from a bash pane's shell, through
// `unshare` (and its options) in namespaces of its own, on its own devpts
// instance's terminal of the pane's number, in a session of its own. Nothing
// is typed, the pane's shell never gets the text, and the reply says the pane
// does not run the agent. `agent` names the program in the rig's folder;
// `args` follow it, quoted for the shell. Skips where no devpts instance can
// be made.
inline void expect_an_agent_on_another_devpts_gets_nothing(RealTmux& t, const std::string& unshare,
                                                           const std::string& agent, const std::string& args,
                                                           const std::string& target) {
    const std::vector<std::string> server = {"-S", (t.dir / "server").string()};
    ASSERT_TRUE(t.start(server, {"bash", "--noprofile", "--norc", "-i"}));
    const std::string tty = t.pane_tty(server);
    ASSERT_TRUE(tty.starts_with("/dev/pts/")) << tty;
    const std::string script = t.program("other-instance.pl", kOtherInstance);
    const std::string report = (t.dir / "report").string();
    t.type(server, "(" + unshare + " --propagation private perl '" + script + "' " + tty.substr(9) + " '" + report +
                       "' '" + (t.dir / agent).string() + "' " + args + " || { [ -e '" + report +
                       "' ] || echo 'unshare failed' > '" + report + "'; }) &");
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(report); }));
    const std::string started = testing::read_file(report);
    if (!started.starts_with("started ")) GTEST_SKIP() << "no devpts instance of its own could be made here: " << started;
    Ended ended{{static_cast<pid_t>(std::atoi(started.c_str() + 8))}};
    std::optional<platform::ProcessEntry> found;
    ASSERT_TRUE(testing::eventually([&] {
        return (found = t.agent(server, agent)) && found->terminal == tty && platform::in_front_of_terminal(*found);
    }));
    const auto pane_pid = std::atoll(t.shown(server, "#{pane_pid}").c_str());
    ASSERT_TRUE(platform::descends_from(found->pid, pane_pid));
    ASSERT_NE(found->session, pane_pid);

    const std::string marker = (t.dir / "marker").string();
    const std::string command = "echo typed-into-the-shell > '" + marker + "'";
    auto r = inject_text_into_terminal(command, target, t.rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kDictationCopied);
    EXPECT_EQ(r.error().text(), "Dictated text copied, not typed: no terminal of the agent can be reached (tmux's pane "
                                "%0 on " + tty + " does not run the agent); paste it with Ctrl+Shift+V");
    EXPECT_EQ(t.rig.tools.read("wl-copy.stdin"), command);
    EXPECT_EQ(t.notices(), 1);
    ASSERT_TRUE(t.shell_caught_up(server, "caught-up"));
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace vantrel::lan_realtime::real_tmux
