// Dictated text into the terminal the coding agent runs in: tmux, kitty and
// WezTerm through their own command-line interfaces, the agent's X window,
// and on Wayland the clipboard with a notice where nothing can be addressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "injection_rig.hpp"
#include "support/eventually.hpp"
#include "lan_realtime/terminal_injection.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::lan_realtime {
namespace {

using testing::FakeProcess;
using testing::InjectionRig;
using testing::pts_tty_nr;

const std::string kListPanes = "tmux list-panes -a -F #{pane_tty} #{pane_id}";
const std::string kNotice = "notify-send -- Dictated text copied: paste it with Ctrl+Shift+V";

enum class Session { x11, wayland, xwayland, console };

void enter(InjectionRig& rig, Session s) {
    if (s == Session::wayland) rig.wayland(false);
    if (s == Session::xwayland) rig.wayland(true);
    if (s == Session::console) rig.no_display();
}

long count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// claude on /dev/pts/5 under a shell, and a shell of another pane.
void agent_in_pane(InjectionRig& rig, const std::string& name = "claude") {
    rig.proc.add(FakeProcess{.pid = 150, .name = "bash", .tty_nr = pts_tty_nr(3), .started = 10});
    rig.proc.add(FakeProcess{.pid = 200, .name = "bash", .tty_nr = pts_tty_nr(5), .started = 20});
    rig.proc.add(FakeProcess{.pid = 210, .name = name, .argv0 = name, .parent = 200, .tty_nr = pts_tty_nr(5),
                             .started = 30, .env = {{"TMUX", "/tmp/tmux-1000/default,99,0"}, {"TMUX_PANE", "%7"}}});
    rig.panes("/dev/pts/3 %1\n/dev/pts/5 %7\n");
}

TEST(AgentTerminal, TheAgentsTmuxPaneGetsTheTextThenEnterInEverySession) {
    struct Case {
        Session session;
        std::string target;
        std::string agent;
        std::string clipboard;  // the tool that took the text, if any
    };
    const Case cases[] = {
        {Session::wayland, "auto", "claude", "wl-copy"},
        {Session::xwayland, "terminal", "codex", "wl-copy"},
        {Session::xwayland, "claude", "claude", "wl-copy"},
        {Session::x11, "claude", "claude", "xclip"},
        {Session::console, "auto", "claude", ""},  // over SSH: no clipboard at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " / " + c.agent + " / " + std::to_string(static_cast<int>(c.session)));
        InjectionRig rig;
        enter(rig, c.session);
        agent_in_pane(rig, c.agent);
        auto r = inject_text_into_terminal("  run the tests  ", c.target, rig.options);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, "tmux");
        auto lines = rig.log_lines();
        auto list = std::find(lines.begin(), lines.end(), kListPanes);
        ASSERT_NE(list, lines.end());
        ASSERT_EQ(lines.end() - list, 3);
        EXPECT_EQ(list[1], "tmux send-keys -t %7 -l -- run the tests");
        EXPECT_EQ(list[2], "tmux send-keys -t %7 Enter");
        EXPECT_EQ(count_lines(lines, "xdotool"), 0);
        EXPECT_EQ(count_lines(lines, "notify-send"), 0);
        EXPECT_EQ(count_lines(lines, "started"), 0);
        EXPECT_EQ(count_lines(lines, "xclip"), c.clipboard == "xclip" ? 1 : 0);
        EXPECT_EQ(count_lines(lines, "wl-copy"), c.clipboard == "wl-copy" ? 1 : 0);
        if (!c.clipboard.empty()) {
            EXPECT_EQ(rig.tools.read(c.clipboard == "xclip" ? "xclip.stdin" : "wl-copy.stdin"), "run the tests");
        }
    }
}

TEST(AgentTerminal, TheTextReachesTmuxByteForByteAsOneLiteralArgument) {
    InjectionRig rig;
    rig.wayland(false);
    agent_in_pane(rig);
    const std::string text = "-say \"hi\" 'there' $(rm -rf ~) `id` ; echo $HOME\nsecond line\n\u6587\u5b57 \\n %7";
    auto r = inject_text_into_terminal(" \t" + text + "\n ", "auto", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(rig.tools.read("tmux.text"), text);
    // send-keys -t %7 -l -- <text>: six arguments, the text one of them.
    EXPECT_EQ(rig.tools.read("tmux.argc"), "6\n");
    EXPECT_EQ(rig.tools.read("wl-copy.stdin"), text);
}

TEST(AgentTerminal, KittyAndWezTermAreAddressedByTheIdsTheyGaveTheAgent) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string result;  // empty: copied, not typed
        std::vector<std::string> calls;
        std::string input_file;
        std::string why;
    };
    const Case cases[] = {
        {"kitty with remote control",
         {{"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:/tmp/kitty-1"}},
         "kitty",
         {"kitty @ --to unix:/tmp/kitty-1 send-text --match id:4 --stdin",
          "kitty @ --to unix:/tmp/kitty-1 send-text --match id:4 --stdin"},
         "kitty.stdin",
         ""},
        {"WezTerm",
         {{"WEZTERM_PANE", "3"}, {"WEZTERM_UNIX_SOCKET", "/run/user/1000/wezterm/gui-sock-9"}},
         "WezTerm",
         {"wezterm cli send-text --pane-id 3 --no-paste socket=/run/user/1000/wezterm/gui-sock-9",
          "wezterm cli send-text --pane-id 3 --no-paste socket=/run/user/1000/wezterm/gui-sock-9"},
         "wezterm.stdin",
         ""},
        {"kitty without remote control", {{"KITTY_WINDOW_ID", "4"}}, "", {}, "", "kitty's remote control is off"},
        {"kitty listening on TCP", {{"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "tcp:localhost:5000"}}, "", {}, "",
         "kitty's remote control is off"},
        {"a pane id that is not a number", {{"WEZTERM_PANE", "3; rm -rf ~"}}, "", {}, "",
         "no tmux pane, kitty or WezTerm window runs the agent"},
        // Inside tmux the ids are those of the window tmux was started from.
        {"ids inherited inside tmux",
         {{"TMUX", "/tmp/tmux-1000/default,99,0"}, {"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:/tmp/k"}},
         "",
         {},
         "",
         "no tmux pane, kitty or WezTerm window runs the agent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        rig.proc.add(FakeProcess{.pid = 300, .name = "codex", .tty_nr = pts_tty_nr(2), .started = 5, .env = c.env});
        auto r = inject_text_into_terminal("commit it", "auto", rig.options);
        auto lines = rig.log_lines();
        if (!c.result.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, c.result);
            std::vector<std::string> calls;
            for (const auto& l : lines)
                if (l.rfind("kitty", 0) == 0 || l.rfind("wezterm", 0) == 0) calls.push_back(l);
            EXPECT_EQ(calls, c.calls);
            EXPECT_EQ(rig.tools.read(c.input_file), "commit it\r");
            EXPECT_EQ(count_lines(lines, "notify-send"), 0);
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().text().find(c.why), std::string::npos) << r.error().text();
            EXPECT_EQ(count_lines(lines, "kitty"), 0);
            EXPECT_EQ(count_lines(lines, "wezterm"), 0);
            EXPECT_EQ(count_lines(lines, "notify-send"), 1);
        }
    }
}

TEST(AgentTerminal, WaylandWithNoAddressableTerminalCopiesNotifiesAndStartsNothing) {
    struct Case {
        const char* what;
        Session session;
        std::string target;
        bool agent;
        std::string why;
    };
    const Case cases[] = {
        {"no agent, no Xwayland", Session::wayland, "auto", false, "(no claude, codex or antigravity process runs)"},
        {"claude in a native terminal", Session::xwayland, "claude", true,
         "(no tmux pane, kitty or WezTerm window runs the agent)"},
        {"GNOME Terminal (native) runs", Session::xwayland, "auto", false,
         "(no claude, codex or antigravity process runs; no X window of Terminal)"},
        {"an editor that has no window", Session::xwayland, "code", false,
         "(no claude, codex or antigravity process runs; no X window of Visual Studio Code)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        enter(rig, c.session);
        rig.proc.add(200, "gnome-terminal-server", "/usr/libexec/gnome-terminal-server");
        if (c.agent) rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .parent = 200, .tty_nr = pts_tty_nr(1)});
        // Two dictations: each copied with one notice, and no terminal started.
        for (const char* text : {"first", "second"}) {
            auto r = inject_text_into_terminal(text, c.target, rig.options);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(),
                      "Dictated text copied, not typed: no terminal of the agent can be reached on Wayland " + c.why +
                          "; paste it with Ctrl+Shift+V");
            EXPECT_EQ(rig.tools.read("wl-copy.stdin"), text);
        }
        auto lines = rig.log_lines();
        EXPECT_EQ(count_lines(lines, kNotice), 2);
        EXPECT_EQ(count_lines(lines, "notify-send"), 2);
        EXPECT_EQ(count_lines(lines, "started"), 0);
        EXPECT_EQ(count_lines(lines, "xdotool key"), 0);
        EXPECT_EQ(count_lines(lines, "xclip"), 0);
        // One look for a window per dictation where Xwayland is there: no waiting for one.
        EXPECT_EQ(count_lines(lines, "xdotool search"),
                  c.session == Session::xwayland && c.target != "claude" ? 2 : c.agent ? 4 : 0);
    }
}

TEST(AgentTerminal, AnXwaylandWindowOfTheTargetIsPastedInto) {
    InjectionRig rig;
    rig.wayland(true);
    rig.window_open();
    auto r = inject_text_into_terminal("hello", "cursor", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "Cursor");
    auto lines = rig.log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "wl-copy --type text/plain;charset=utf-8");
    EXPECT_EQ(lines[lines.size() - 3], "xdotool search --onlyvisible --class ^Cursor$ windowactivate --sync");
    EXPECT_EQ(lines[lines.size() - 2], "xdotool key --clearmodifiers ctrl+v");
    EXPECT_EQ(lines.back(), "xdotool key --clearmodifiers Return");
    EXPECT_EQ(count_lines(lines, "notify-send"), 0);
}

TEST(AgentTerminal, ClaudeResolvesToTheTerminalThatHostsIt) {
    struct Case {
        const char* what;
        Session session;
        std::string target;
        int window_pid;  // 0: no X window of its terminal
        std::string result;
    };
    const Case cases[] = {
        {"xterm on X11", Session::x11, "claude", 240, "Terminal"},
        {"xterm under Xwayland", Session::xwayland, "claude", 240, "Terminal"},
        {"its own window (a terminal of one process)", Session::x11, "claude", 300, "Terminal"},
        {"no X window on X11", Session::x11, "claude", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        enter(rig, c.session);
        rig.window_open();  // windows of other terminals are never chosen for claude
        rig.proc.add(FakeProcess{.pid = 240, .name = "xterm", .started = 1});
        rig.proc.add(FakeProcess{.pid = 250, .name = "bash", .parent = 240, .tty_nr = pts_tty_nr(4), .started = 2});
        rig.proc.add(FakeProcess{.pid = 300, .name = "claude", .parent = 250, .tty_nr = pts_tty_nr(4), .started = 3});
        if (c.window_pid) rig.window_of(c.window_pid);
        auto r = inject_text_into_terminal("hello", c.target, rig.options);
        auto lines = rig.log_lines();
        EXPECT_EQ(count_lines(lines, "xdotool search --onlyvisible --class"), 0);
        EXPECT_EQ(count_lines(lines, "started"), 0);
        if (c.result.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(),
                      "AppleScript injection into Claude failed (check Accessibility permission): no terminal of "
                      "claude can be reached: run it in tmux, kitty or WezTerm");
            EXPECT_EQ(count_lines(lines, "xdotool key"), 0);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.result);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3],
                  "xdotool search --onlyvisible --pid " + std::to_string(c.window_pid) + " windowactivate --sync");
        EXPECT_EQ(lines[lines.size() - 2], "xdotool key --clearmodifiers ctrl+shift+v");
        EXPECT_EQ(lines.back(), "xdotool key --clearmodifiers Return");
    }
}

TEST(AgentTerminal, TheNewestAgentWithAnAddressableTerminalIsChosen) {
    InjectionRig rig;
    rig.wayland(false);
    rig.proc.add(FakeProcess{.pid = 400, .name = "claude", .tty_nr = pts_tty_nr(1), .started = 100});
    rig.proc.add(FakeProcess{.pid = 401, .name = "claude", .tty_nr = pts_tty_nr(2), .started = 300});
    rig.proc.add(FakeProcess{.pid = 402, .name = "claude", .tty_nr = pts_tty_nr(9), .started = 500});  // no pane
    rig.panes("/dev/pts/1 %1\n/dev/pts/2 %2\n");
    auto r = inject_text_into_terminal("hello", "claude", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    auto lines = rig.log_lines();
    EXPECT_EQ(count_lines(lines, kListPanes), 1);  // listed once for all agents
    EXPECT_EQ(lines.back(), "tmux send-keys -t %2 Enter");
}

TEST(AgentTerminal, ARefusingTerminalIsAFailureThatNamesIt) {
    InjectionRig rig;
    rig.wayland(false);
    agent_in_pane(rig);
    rig.tool_settings().tmux = rig.tools.script(
        "tmux", "case \"$1\" in list-panes) echo '/dev/pts/5 %7' ;; *) echo \"can't find pane: %7\" >&2; exit 1 ;; esac");
    rig.apply();
    auto r = inject_text_into_terminal("hello", "auto", rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "tmux did not take the text: can't find pane: %7");
    EXPECT_EQ(count_lines(rig.log_lines(), "notify-send"), 0);
}

TEST(AgentTerminal, OnX11AStartedApplicationIsNotStartedAgainWithinAMinute) {
    InjectionRig rig;
    rig.tools.script("code", "echo 'started code' >> \"$LOG/seq.log\"");  // never shows a window
    rig.options.window_wait = std::chrono::milliseconds(50);
    auto first = inject_text_into_terminal("hello", "code", rig.options);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(),
              "AppleScript injection into Code failed (check Accessibility permission): no window of Visual Studio "
              "Code appeared");
    auto second = inject_text_into_terminal("again", "code", rig.options);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              "AppleScript injection into Code failed (check Accessibility permission): no window of Visual Studio "
              "Code: code was started less than a minute ago; open its window");
    // The one start is detached: its line may come a little later.
    EXPECT_TRUE(testing::eventually([&] { return count_lines(rig.log_lines(), "started code") == 1; }));
    EXPECT_EQ(count_lines(rig.log_lines(), "started code"), 1);
}

}  // namespace
}  // namespace vantrel::lan_realtime

namespace vantrel::lan_realtime {
namespace {

// The real tmux on a server of its own (TMUX_TMPDIR): a pane whose process
// is called claude receives the text and Return as typed keys.
TEST(AgentTerminalRealTmux, ThePaneOfTheAgentReadsTheTextAsALine) {
    const auto tmux = platform::find_program("tmux");
    if (!tmux) GTEST_SKIP() << "tmux is not installed";
    testing::TempDir dir("vantrel-tmux");
    testing::ScopedEnv socket_dir("TMUX_TMPDIR", dir.path().string());
    testing::ScopedEnv outside("TMUX", std::nullopt);
    const auto out = dir.path() / "typed.txt";
    auto run_tmux = [&](std::vector<std::string> args) {
        platform::ProcessSpec spec;
        spec.argv = {*tmux};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.timeout = std::chrono::seconds(20);
        return platform::run_process(spec);
    };
    auto started = run_tmux({"new-session", "-d", "-x", "100", "-y", "10", "bash", "--noprofile", "--norc", "-c",
                             "exec -a claude cat > '" + out.string() + "'"});
    ASSERT_TRUE(started && started->success()) << (started ? started->err : started.error().text());
    // Only this server: the one whose socket is in our folder.
    struct Stop {
        std::function<void()> f;
        ~Stop() { f(); }
    } stop{[&] { (void)run_tmux({"kill-server"}); }};

    InjectionRig rig;
    rig.wayland(false);
    rig.tool_settings().tmux = *tmux;
    rig.tool_settings().kitty = (dir.path() / "none").string();
    rig.tool_settings().wezterm = (dir.path() / "none").string();
    rig.tool_settings().proc_root = "/proc";
    rig.apply();
    const std::string_view names[] = {"claude"};
    ASSERT_TRUE(testing::eventually([&] {
        for (const auto& p : platform::find_user_processes(names))
            if (p.name == "cat" && p.terminal) return true;
        return false;
    }));
    const std::string text = "say \"hi\" $(id) `x` 'it''s' \u00e9\u6587 \\n";
    auto r = inject_text_into_terminal(text, "claude", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "tmux");
    EXPECT_TRUE(testing::eventually([&] {
        return std::filesystem::exists(out) && testing::read_file(out) == text + "\n";
    })) << (std::filesystem::exists(out) ? testing::read_file(out) : "(nothing)");
}

}  // namespace
}  // namespace vantrel::lan_realtime
