#include "platform/agent_terminals.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_tools.hpp"
#include "support/fake_proc.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::FakeProcess;
using vantrel::testing::FakeToolDir;
using vantrel::testing::ScopedEnv;

TEST(DesktopSessionKind, WaylandWinsOverXwaylandsDisplay) {
    struct Case {
        std::optional<std::string> wayland_display, session_type, display;
        DesktopSession session;
    };
    const Case cases[] = {
        {"wayland-0", std::nullopt, ":0", DesktopSession::wayland},
        {"wayland-0", "x11", std::nullopt, DesktopSession::wayland},
        {std::nullopt, "wayland", ":1", DesktopSession::wayland},
        {"", "wayland", std::nullopt, DesktopSession::wayland},
        {"", "x11", ":0", DesktopSession::x11},
        {std::nullopt, "tty", ":0", DesktopSession::x11},
        {std::nullopt, std::nullopt, "", DesktopSession::none},
        {std::nullopt, "Wayland", std::nullopt, DesktopSession::none},
        {std::nullopt, std::nullopt, std::nullopt, DesktopSession::none},
    };
    for (const auto& c : cases) {
        ScopedEnv a("WAYLAND_DISPLAY", c.wayland_display);
        ScopedEnv b("XDG_SESSION_TYPE", c.session_type);
        ScopedEnv d("DISPLAY", c.display);
        EXPECT_EQ(desktop_session(), c.session)
            << c.wayland_display.value_or("-") << " " << c.session_type.value_or("-") << " " << c.display.value_or("-");
    }
}

TEST(DesktopSessionKind, TheClipboardOnWaylandIsWlCopyWhenInstalled) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    tools.use(t);
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv no_type("XDG_SESSION_TYPE", std::nullopt);
    {
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        ASSERT_TRUE(copy_text_to_pasteboard("  on wayland \u00e9 "));
        EXPECT_EQ(tools.read("wl-copy.stdin"), "on wayland \u00e9");
        EXPECT_FALSE(tools.exists("xclip.stdin"));
        // Without wl-copy, xclip reaches the clipboard through Xwayland.
        t.wl_copy = (tools.dir() / "none").string();
        tools.use(t);
        ASSERT_TRUE(copy_text_to_pasteboard("through xwayland"));
        EXPECT_EQ(tools.read("xclip.stdin"), "through xwayland");
    }
    ScopedEnv x11("WAYLAND_DISPLAY", std::nullopt);
    t.wl_copy = tools.script("wl-copy", "cat > \"$LOG/wl-copy.stdin\"");
    tools.use(t);
    ASSERT_TRUE(copy_text_to_pasteboard("on x11"));
    EXPECT_EQ(tools.read("xclip.stdin"), "on x11");
    EXPECT_EQ(tools.read("wl-copy.stdin"), "on wayland \u00e9");
}

TEST(DesktopNotice, NotifySendGetsTheSummaryAsOneArgument) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    tools.use(t);
    ASSERT_TRUE(show_desktop_notice("-x \"copied\" $(id)"));
    EXPECT_EQ(tools.read("notify-send.args"), "--\n-x \"copied\" $(id)\n");
    t.notify_send = tools.script("notify-send", "echo 'no bus' >&2; exit 1");
    tools.use(t);
    auto refused = show_desktop_notice("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "no bus");
    t.notify_send = (tools.dir() / "none").string();
    tools.use(t);
    EXPECT_FALSE(show_desktop_notice("x"));
}

TEST(ProcessTable, PseudoTerminalsFromTtyNr) {
    const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
        {vantrel::testing::pts_tty_nr(0), "/dev/pts/0"},
        {vantrel::testing::pts_tty_nr(5), "/dev/pts/5"},
        {vantrel::testing::pts_tty_nr(300), "/dev/pts/300"},
        {34816 + 5, "/dev/pts/5"},          // 136:5 as a real stat shows it
        {(137u << 8) | 2, "/dev/pts/258"},  // the second pts major
        {(143u << 8) | 255, "/dev/pts/2047"},
        {(144u << 8) | 1, std::nullopt},
        {(135u << 8) | 1, std::nullopt},
        {(4u << 8) | 1, std::nullopt},  // /dev/tty1
        {0, std::nullopt},
    };
    for (const auto& [nr, path] : cases) EXPECT_EQ(pseudo_terminal_path(nr), path) << nr;
}

TEST(ProcessTable, ReadsStatLinesWhateverTheCommandNameHolds) {
    auto tail = [](std::string ppid, std::string tty, std::string start) {
        return " S " + ppid + " 7 7 " + tty + " -1 4194304 1 0 0 0 5 2 0 0 20 0 1 0 " + start + " 1 2 3\n";
    };
    auto a = parse_proc_stat("42 (claude) " + tail("40", "34821", "123456"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->parent, 40);
    EXPECT_EQ(a->tty_nr, 34821u);
    EXPECT_EQ(a->started, 123456u);
    auto b = parse_proc_stat("43 (a) b (c) 1" + tail("1", "0", "9"));
    ASSERT_FALSE(b);  // a field too many before starttime: not what it seems
    auto c = parse_proc_stat("43 (x) y) z)" + tail("2", "-5", "9"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent, 2);
    EXPECT_EQ(c->tty_nr, 0u);
    for (const std::string& bad : std::vector<std::string>{"", "42 claude S 1", "42 (claude) S 1 7 7 34821",
                                                           "42 (claude)" + tail("x", "0", "9")})
        EXPECT_FALSE(parse_proc_stat(bad)) << bad;
}

TEST(ProcessTable, AgentsByNameOrProgramNewestFirst) {
    FakeToolDir tools;
    vantrel::testing::FakeProcTree proc;
    auto t = tools.logging_tools();
    t.proc_root = proc.dir().string();
    tools.use(t);
    proc.add(FakeProcess{.pid = 10, .name = "claude", .tty_nr = vantrel::testing::pts_tty_nr(1), .started = 100});
    proc.add(FakeProcess{.pid = 11, .name = "MainThread", .argv0 = "/usr/local/bin/codex", .started = 300});
    proc.add(FakeProcess{.pid = 12, .name = "bash", .started = 500});
    proc.add(FakeProcess{.pid = 13, .name = "Claude", .tty_nr = vantrel::testing::pts_tty_nr(7), .started = 200,
                         .env = {{"KITTY_WINDOW_ID_X", "9"}, {"A", "1"}, {"KITTY_WINDOW_ID", "3"}}});
    std::filesystem::remove(proc.dir() / "10" / "stat");  // unreadable: left out
    const std::string_view names[] = {"claude", "codex"};
    auto found = find_user_processes(names);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, 11);
    EXPECT_EQ(found[0].program, "codex");
    EXPECT_EQ(found[0].terminal, std::nullopt);
    EXPECT_EQ(found[1].pid, 13);
    EXPECT_EQ(found[1].terminal, "/dev/pts/7");
    EXPECT_EQ(process_environment_value(13, "KITTY_WINDOW_ID"), "3");
    EXPECT_EQ(process_environment_value(13, "A"), "1");
    EXPECT_EQ(process_environment_value(13, "KITTY"), std::nullopt);
    EXPECT_EQ(process_environment_value(12, "A"), std::nullopt);
    EXPECT_EQ(process_environment_value(99, "A"), std::nullopt);
    EXPECT_EQ(process_stat(13)->parent, 1);
    EXPECT_EQ(process_stat(10), std::nullopt);
}

TEST(Tmux, PanesListedAndOnlyWellFormedOnesKept) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    t.tmux = tools.script("tmux", "printf '%s\\n' \"$@\" > \"$LOG/tmux.args\"\n"
                                  "printf '/dev/pts/3 %%1\\n/dev/pts/12 %%14\\nbad line\\n/dev/pts/4 14\\n"
                                  "/dev/pts/5 %%x\\n/tmp/x %%2\\n/dev/pts/6 %%3 %%4\\n'");
    tools.use(t);
    auto panes = list_tmux_panes();
    ASSERT_TRUE(panes) << panes.error().text();
    ASSERT_EQ(panes->size(), 2u);
    EXPECT_EQ((*panes)[0].terminal, "/dev/pts/3");
    EXPECT_EQ((*panes)[0].id, "%1");
    EXPECT_EQ((*panes)[1].terminal, "/dev/pts/12");
    EXPECT_EQ((*panes)[1].id, "%14");
    EXPECT_EQ(tools.read("tmux.args"), "list-panes\n-a\n-F\n#{pane_tty} #{pane_id}\n");

    t.tmux = tools.script("tmux", "echo 'no server running on /tmp/tmux-1000/default' >&2; exit 1");
    tools.use(t);
    auto none = list_tmux_panes();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no server running on /tmp/tmux-1000/default");
}

TEST(Kitty, RemoteControlOnlyOverAUnixSocketAndANumberedWindow) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    t.kitty = tools.script("kitty", "printf '%s\\n' \"$@\" > \"$LOG/kitty.args\"; cat > \"$LOG/kitty.stdin\"");
    tools.use(t);
    ASSERT_TRUE(kitty_send_text("unix:@kitty-7", "12", "a \\x1b b"));
    EXPECT_EQ(tools.read("kitty.args"), "@\n--to\nunix:@kitty-7\nsend-text\n--match\nid:12\n--stdin\n");
    EXPECT_EQ(tools.read("kitty.stdin"), "a \\x1b b");
    EXPECT_FALSE(kitty_send_text("tcp:localhost:1", "12", "x"));
    EXPECT_FALSE(kitty_send_text("unix:", "12", "x"));
    EXPECT_FALSE(kitty_send_text("unix:/s", "12 or 13", "x"));
}

}  // namespace
}  // namespace vantrel::platform
