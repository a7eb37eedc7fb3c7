/*
 * Checks how an agent's terminal is found and how text is then handed to it: processes are read
 * from a made-up /proc, matched to a terminal by session and device, and tmux, kitty and WezTerm
 * are replaced by small scripts. The scripts write their arguments and input to files, which a
 * test reads back after the call. After each change to the tool settings a test must call use
 * again, and a fake process is changed by adding its pid again. Some tests ask the real kernel
 * instead, with pseudo-terminals, sockets and a forked child, and a few run only as root.
 */
#include "platform/agent_terminals.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_tools.hpp"
#include "support/fake_proc.hpp"
#include "support/fake_tools.hpp"
#include "support/ordinary_account.hpp"
#include "support/files.hpp"
#include "support/other_account.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::FakeProcess;
using vantrel::testing::FakeToolDir;
using vantrel::testing::ScopedEnv;

// Fake tools and a /proc of our own.
struct ProcRig {
    FakeToolDir tools;
    vantrel::testing::FakeProcTree proc;
    ProcRig() {
        auto t = tools.logging_tools();
        // The root of /proc and the device lookup have to come from the same fake tree. With only
        // the first set, a fake process's terminal would be compared with the real /dev/pts of the
        // machine running the test.
        t.proc_root = proc.dir().string();
        t.stat_device = proc.devices();
        tools.use(t);
    }
};

TEST(DesktopSessionKind, WaylandWinsOverXwaylandsDisplay) {
    struct Case {
        std::optional<std::string> wayland_display, session_type, display;
        DesktopSession session;
    };
    // The order the table fixes: a non-empty WAYLAND_DISPLAY wins, then a session type of exactly
    // "wayland", then a non-empty DISPLAY. An empty variable counts as unset, and the type is
    // compared with its case, so "Wayland" alone gives none.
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
        // All three variables are set or removed in every round, so the desktop the test itself
        // runs on can't decide a case.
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
        // The text is trimmed at both ends before it is copied, and the two UTF-8 bytes of the
        // accented letter come through unchanged.
        EXPECT_EQ(tools.read("wl-copy.stdin"), "on wayland \u00e9");
        EXPECT_FALSE(tools.exists("xclip.stdin"));
        // Without wl-copy, xclip reaches the clipboard through Xwayland.
        t.wl_copy = (tools.dir() / "none").string();
        tools.use(t);
        ASSERT_TRUE(copy_text_to_pasteboard("through xwayland"));
        EXPECT_EQ(tools.read("xclip.stdin"), "through xwayland");
    }
    ScopedEnv x11("WAYLAND_DISPLAY", std::nullopt);
    // wl-copy is installed again here, so what keeps it from being used is the missing
    // WAYLAND_DISPLAY and not a missing tool. The last check proves it: its file still holds the
    // text from the first copy.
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
    // Text that starts with a dash and holds quotes and $(id). The "--" before it keeps
    // notify-send from reading it as an option, and the single logged line shows that no shell
    // split or expanded it.
    ASSERT_TRUE(show_desktop_notice("-x \"copied\" $(id)"));
    EXPECT_EQ(tools.read("notify-send.args"), "--\n-x \"copied\" $(id)\n");
    t.notify_send = tools.script("notify-send", "echo 'no bus' >&2; exit 1");
    tools.use(t);
    auto refused = show_desktop_notice("x");
    ASSERT_FALSE(refused);
    // What the tool writes to its error output becomes the error's text, without the line end.
    EXPECT_EQ(refused.error().text(), "no bus");
    t.notify_send = (tools.dir() / "none").string();
    tools.use(t);
    EXPECT_FALSE(show_desktop_notice("x"));
}

TEST(ProcessTable, PseudoTerminalsFromTtyNr) {
    // A terminal's number has its major from bit 8 up and the low minor bits below. Majors 136 to
    // 143 are pseudo-terminals with 256 minors each, so 137:2 is (137 - 136) * 256 + 2 = 258 and
    // 143:255 is 2047. The majors on either side, 135 and 144, give no path.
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
    // Builds a stat line from the state onward, with group and session both 7. The start time must
    // stay the 22nd field of the whole line, since the parser finds it by position.
    auto tail = [](std::string ppid, std::string tty, std::string start) {
        return " S " + ppid + " 7 7 " + tty + " -1 4194304 1 0 0 0 5 2 0 0 20 0 1 0 " + start + " 1 2 3\n";
    };
    auto a = parse_proc_stat("42 (claude) " + tail("40", "34821", "123456"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state, 'S');
    EXPECT_EQ(a->parent, 40);
    EXPECT_EQ(a->group, 7);
    EXPECT_EQ(a->session, 7);
    // 34821 is 136 * 256 + 5, the number of /dev/pts/5.
    EXPECT_EQ(a->tty_nr, 34821u);
    EXPECT_EQ(a->foreground_group, -1);
    EXPECT_EQ(a->started, 123456u);
    // Here the group, session and foreground group all differ, so a parser that mixed up two
    // neighbouring fields would be caught; in the line above group and session are equal.
    auto stopped = parse_proc_stat("42 (claude) T 40 42 7 34821 51 4194304 1 0 0 0 5 2 0 0 20 0 1 0 99 1\n");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, 'T');
    EXPECT_EQ(stopped->group, 42);
    EXPECT_EQ(stopped->session, 7);
    EXPECT_EQ(stopped->foreground_group, 51);
    auto b = parse_proc_stat("43 (a) b (c) 1" + tail("1", "0", "9"));
    ASSERT_FALSE(b);  // a field too many before starttime: not what it seems
    // The name may hold closing brackets itself, so the fields are counted from the last one in
    // the line. A negative terminal number is read as 0, no terminal.
    auto c = parse_proc_stat("43 (x) y) z)" + tail("2", "-5", "9"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent, 2);
    EXPECT_EQ(c->tty_nr, 0u);
    // In turn: nothing at all, no brackets round the name, a line that ends before the start time,
    // a parent that is no number, and a state of two letters.
    for (const std::string& bad : std::vector<std::string>{"", "42 claude S 1", "42 (claude) S 1 7 7 34821",
                                                           "42 (claude)" + tail("x", "0", "9"),
                                                           "42 (claude) SS 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 9"})
        EXPECT_FALSE(parse_proc_stat(bad)) << bad;
}

TEST(ProcessTable, AgentsByNameNewestFirstWithArgv0OnlyWhereCommIsCut) {
    ProcRig rig;
    rig.proc.add(FakeProcess{.pid = 10, .name = "claude", .tty_nr = vantrel::testing::pts_tty_nr(1), .started = 100});
    // A whole comm decides: argv[0] is not read, so it can't make a shell an agent.
    rig.proc.add(FakeProcess{.pid = 11, .name = "MainThread", .argv0 = "/usr/local/bin/codex", .started = 300});
    rig.proc.add(FakeProcess{.pid = 12, .name = "bash", .started = 500});
    // Found despite its capital letter. The longer variable name stands first in the environment,
    // so a lookup that compared only the beginning would answer 9 instead of 3.
    rig.proc.add(FakeProcess{.pid = 13, .name = "Claude", .tty_nr = vantrel::testing::pts_tty_nr(7), .started = 200,
                         .env = {{"KITTY_WINDOW_ID_X", "9"}, {"A", "1"}, {"KITTY_WINDOW_ID", "3"}}});
    // comm cut at 15 bytes: the name is argv[0]'s.
    rig.proc.add(FakeProcess{.pid = 14, .name = "codex-x86_64-unknown-linux-musl", .argv0 = "/opt/bin/codex", .started = 400});
    // Its comm is cut as well, but argv[0] ends in codex-x86_64, which is not one of the names
    // asked for: the whole last part of the path must match.
    rig.proc.add(FakeProcess{.pid = 15, .name = "codex-x86_64-unknown-linux-musl", .argv0 = "/opt/bin/codex-x86_64", .started = 450});
    std::filesystem::remove(rig.proc.dir() / "10" / "stat");  // unreadable: left out
    // A folder named by digits that are no pid of this machine.
    std::filesystem::copy(rig.proc.dir() / "13", rig.proc.dir() / "9999999999999999999");
    const std::string_view names[] = {"claude", "codex"};
    auto found = find_user_processes(names);
    // Of the seven folders two remain: 14, started at 400, before 13, started at 200. The copied
    // folder is left out because its number is beyond what a signed 64-bit pid can hold.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, 14);
    EXPECT_EQ(found[0].name, "codex");
    // A process without a terminal is still listed; callers have to look at the optional before
    // using it.
    EXPECT_EQ(found[0].terminal, std::nullopt);
    EXPECT_EQ(found[1].pid, 13);
    EXPECT_EQ(found[1].terminal, "/dev/pts/7");
    EXPECT_EQ(process_environment_value(13, "KITTY_WINDOW_ID"), "3");
    EXPECT_EQ(process_environment_value(13, "A"), "1");
    // A mere beginning of a variable's name finds nothing. A process without the variable and a
    // pid that does not exist give the same empty answer, so the caller can't tell these apart.
    EXPECT_EQ(process_environment_value(13, "KITTY"), std::nullopt);
    EXPECT_EQ(process_environment_value(12, "A"), std::nullopt);
    EXPECT_EQ(process_environment_value(99, "A"), std::nullopt);
    EXPECT_EQ(process_stat(13)->parent, 1);
    EXPECT_EQ(process_stat(10), std::nullopt);
}

// Processes that other accounts run never count as ours, whoever owns their
// /proc folder: a non-dumpable process's folder belongs to root, which to a
// program running as root looks like its own.
TEST(ProcessTable, OnlyProcessesThatThisUserRunsAreListed) {
    ProcRig rig;
    // The other uid must differ from the one running the test, whatever that is, or the cases of
    // another account would describe our own.
    const uid_t me = ::geteuid(), other = me == 4242 ? 4243 : 4242;
    auto status = [&](uid_t real, uid_t effective) {
        // The kernel's Uid line gives the real uid, then the effective, saved and file system
        // ones. Only the first two vary here, and both have to be ours for the process to count.
        return "Name:\tclaude\nUid:\t" + std::to_string(real) + "\t" + std::to_string(effective) + "\t0\t0\nGid:\t0\n";
    };
    struct Case {
        const char* what;
        std::optional<std::string> status;  // none: no status file
        bool listed;
    };
    const Case cases[] = {
        {"ours", status(me, me), true},
        {"another account's", status(other, other), false},
        {"ours in name only (effective user another)", status(me, other), false},
        {"run for us by another account", status(other, me), false},
        {"status unreadable", std::nullopt, false},
        {"no Uid line", std::string("Name:\tclaude\n"), false},
        {"a Uid line that is not numbers", std::string("Uid:\tme\tme\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Added again in every round, because the previous one may have replaced or removed its
        // status file.
        rig.proc.add(FakeProcess{.pid = 50, .name = "claude", .tty_nr = vantrel::testing::pts_tty_nr(2), .started = 1});
        if (c.status) vantrel::testing::write_file(rig.proc.dir() / "50" / "status", *c.status);
        else std::filesystem::remove(rig.proc.dir() / "50" / "status");
        const std::string_view names[] = {"claude"};
        EXPECT_EQ(find_user_processes(names).size(), c.listed ? 1u : 0u);
        // Both ways of listing must keep to the same rule, or a name could be offered for a
        // process that the other one leaves out.
        EXPECT_EQ(user_process_names().size(), c.listed ? 1u : 0u);
    }
}

TEST(ProcessTable, AFolderOfAnotherUidIsNeverChosen) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    ProcRig rig;
    rig.proc.add(FakeProcess{.pid = 60, .name = "claude", .tty_nr = vantrel::testing::pts_tty_nr(2), .started = 1});
    rig.proc.add(FakeProcess{.pid = 61, .name = "claude", .tty_nr = vantrel::testing::pts_tty_nr(3), .started = 2});
    // Only the folder changes hands. Process 61 started later, so without the check on the owner
    // it would be listed first, ahead of 60.
    ASSERT_EQ(::chown((rig.proc.dir() / "61").c_str(), 4242, 4242), 0);
    const std::string_view names[] = {"claude"};
    auto found = find_user_processes(names);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 60);
}

TEST(ProcessTable, InFrontOfItsTerminalOnlyWhileRunningInTheForegroundGroup) {
    ProcRig rig;
    const auto pts5 = vantrel::testing::pts_tty_nr(5);
    struct Case {
        const char* what;
        FakeProcess now;  // what /proc says at the look
        bool in_front;
    };
    // The process must be in a running or sleeping state, with its group in front on the terminal
    // it was listed with. Its group need not be its own pid, as 60 against 70 shows. A start time
    // of 10 where 9 was listed means the pid now belongs to another process.
    const Case cases[] = {
        {"running in front", {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 9}, true},
        {"sleeping in front, a child's group", {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 9, .group = 60}, true},
        {"stopped (Ctrl-Z)", {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 9, .state = 'T'}, false},
        {"stopped by a tracer", {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 9, .state = 't'}, false},
        {"a zombie", {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 9, .state = 'Z'}, false},
        {"in the background (&)",
         {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 9, .foreground_group = 66}, false},
        {"a pid used again", {.pid = 70, .name = "claude", .tty_nr = pts5, .started = 10}, false},
        {"on another terminal now", {.pid = 70, .name = "claude", .tty_nr = vantrel::testing::pts_tty_nr(6), .started = 9}, false},
        {"without a terminal", {.pid = 70, .name = "claude", .started = 9}, false},
    };
    // The entry as an earlier listing gave it. in_front_of_terminal compares it with what /proc
    // says at the moment of the call, so an old entry can't vouch for a process that has changed
    // since.
    const ProcessEntry listed{.pid = 70, .parent = 1, .name = "claude", .terminal = "/dev/pts/5", .started = 9};
    for (const auto& c : cases) {
        rig.proc.add(c.now);
        EXPECT_EQ(in_front_of_terminal(listed), c.in_front) << c.what;
    }
    std::filesystem::remove_all(rig.proc.dir() / "70");
    EXPECT_FALSE(in_front_of_terminal(listed)) << "gone";
    ProcessEntry no_terminal = listed;
    no_terminal.terminal.reset();
    // The process is back and in front, as in the first case, so the refusal can only come from
    // the entry, which names no terminal.
    rig.proc.add(cases[0].now);
    EXPECT_FALSE(in_front_of_terminal(no_terminal));
}

TEST(Tmux, PanesListedAndOnlyWellFormedOnesKept) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    // The script prints ten lines and three of them are kept. The others have a pane id without %
    // or without digits, a terminal outside /dev/pts, a pid that is no number, or "on" where 0 or
    // 1 belongs. The doubled %% is for the shell's printf.
    t.tmux = tools.script("tmux", "printf '%s\\n' \"$@\" > \"$LOG/tmux.args\"\n"
                                  "printf '/dev/pts/3 %%1 300 0 bash\\n/dev/pts/12 %%14 1200 1 my tool\\nbad line\\n"
                                  "/dev/pts/4 14 1 0 sh\\n/dev/pts/5 %%x 1 0 sh\\n/tmp/x %%2 1 0 sh\\n/dev/pts/6 %%3 %%4 0 sh\\n"
                                  "/dev/pts/7 %%5 9 on sh\\n/dev/pts/8 %%6 9 0 \\n/dev/pts/9 %%7 9 0\\n'");
    tools.use(t);
    auto panes = list_tmux_panes();
    ASSERT_TRUE(panes) << panes.error().text();
    ASSERT_EQ(panes->size(), 3u);
    EXPECT_EQ((*panes)[0].terminal, "/dev/pts/3");
    EXPECT_EQ((*panes)[0].id, "%1");
    EXPECT_EQ((*panes)[0].pid, 300);
    EXPECT_FALSE((*panes)[0].synchronized);
    EXPECT_EQ((*panes)[0].front_command, "bash");
    EXPECT_EQ((*panes)[1].terminal, "/dev/pts/12");
    EXPECT_EQ((*panes)[1].id, "%14");
    EXPECT_EQ((*panes)[1].pid, 1200);
    EXPECT_TRUE((*panes)[1].synchronized);
    // The command is the last field and takes the rest of the line, so a name with a space stays
    // whole.
    EXPECT_EQ((*panes)[1].front_command, "my tool");
    // An empty command is accepted as long as the space before it is there. The line for
    // /dev/pts/9 lacks that space and is dropped.
    EXPECT_EQ((*panes)[2].id, "%6");
    EXPECT_EQ((*panes)[2].front_command, "");
    // The order of the fields in this format is what the parser relies on. The command has to stay
    // last, being the one field that may hold spaces.
    EXPECT_EQ(tools.read("tmux.args"),
              "list-panes\n-a\n-F\n#{pane_tty} #{pane_id} #{pane_pid} #{synchronize-panes} #{pane_current_command}\n");

    t.tmux = tools.script("tmux", "echo 'no server running on /tmp/tmux-1000/default' >&2; exit 1");
    tools.use(t);
    auto none = list_tmux_panes();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no server running on /tmp/tmux-1000/default");
}

TEST(Tmux, TheAgentsOwnServerIsAddressedOnlyWhenItsSocketIsOurs) {
    FakeToolDir tools;
    const auto dir = tools.dir();
    ASSERT_TRUE(vantrel::testing::make_unix_socket(dir / "default"));
    vantrel::testing::write_file(dir / "plain", "");
    std::filesystem::create_symlink(dir / "default", dir / "link");
    const std::string sock = (dir / "default").string();
    // The variable holds the socket's path, then the server's pid and a session number after
    // commas. Only the part before the first comma is used, and a bare path works too.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {sock + ",4321,0", sock},
        {sock, sock},
        {(dir / "plain").string() + ",1,0", std::nullopt},  // not a socket
        {(dir / "link").string() + ",1,0", std::nullopt},   // a link may lead anywhere
        {(dir / "gone").string() + ",1,0", std::nullopt},
        {"default,1,0", std::nullopt},  // not an absolute path
        {",1,0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, socket] : cases) EXPECT_EQ(tmux_socket_from_env(value), socket) << value;

    auto t = tools.logging_tools();
    // $3 is list-panes only when "-S" and a path come first, so a call that left the socket out
    // would get no pane back. Appending with >> means the comparison below also proves that tmux
    // was run just once.
    t.tmux = tools.script("tmux", "printf '%s\\n' \"$@\" >> \"$LOG/tmux.args\"\n"
                                  "[ \"$3\" = list-panes ] && echo '/dev/pts/3 %1 300 0 claude'\nexit 0");
    tools.use(t);
    auto panes = list_tmux_panes(sock);
    ASSERT_TRUE(panes) << panes.error().text();
    ASSERT_EQ(panes->size(), 1u);
    EXPECT_EQ(tools.read("tmux.args"), "-S\n" + sock + "\nlist-panes\n-a\n-F\n"
                                       "#{pane_tty} #{pane_id} #{pane_pid} #{synchronize-panes} #{pane_current_command}\n");
}

// The text goes to tmux on its input, loaded into a buffer of ours, and is
// pasted (then Return sent) only under tmux's own look in the same command
// list; what tmux answers says which way it went and why.
TEST(Tmux, KeysGoUnderTmuxsOwnLookAndTheTextAsData) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    // The same script serves pasting and pressing Return: it records its arguments and input
    // afresh on each run, then replies with whatever the answer file holds. A test picks tmux's
    // reply by writing that file first.
    t.tmux = tools.script("tmux", "printf '%s\\n' \"$@\" > \"$LOG/tmux.args\"\ncat > \"$LOG/tmux.stdin\"\n"
                                  "cat \"$LOG/answer\"");
    tools.use(t);
    // The pid in the name keeps two running copies of the program from overwriting each other's
    // buffer.
    const std::string buffer = "vantrel-dictation-" + std::to_string(::getpid());
    const TmuxPane pane{"/dev/pts/3", "%1", 300, false, "claude"};
    // The condition tmux checks itself just before it acts: the same pane, keys not synchronized,
    // no mode open, input on, and the expected command in front. The tests are nested in pairs,
    // hence five closing braces after the name, one for the comparison and four for the ands.
    auto look = [](const std::string& name) {
        return "#{&&:#{==:#{pane_id},%1},#{&&:#{==:#{synchronize-panes},0},#{&&:#{==:#{pane_in_mode},0},"
               "#{&&:#{==:#{pane_input_off},0},#{==:#{pane_current_command}," + name + "}}}}}";
    };
    // The other branch of the condition. It reports the pane's id and flags as they stand, so the
    // reason for holding the text back can be told without a second look, by which time things
    // might have changed.
    const std::string withheld =
        "display-message -p -t %1 \"withheld/#{pane_id}/#{synchronize-panes}/#{pane_in_mode}/#{pane_input_off}/"
        "#{pane_mode}\"";
    struct Answer {
        std::string said;
        std::optional<TmuxKeys> keys;  // none: not an answer
        TmuxMode mode = TmuxMode::none;
    };
    // The fields are judged in order: the pane's id, synchronized, mode, input off. So %1/1/1/1
    // counts as synchronized although a mode is open and input is off as well. When none of them
    // explains the refusal, only the command's name is left, which gives left_front. An unknown or
    // empty mode name becomes other, and a reply of another shape is an error.
    const Answer answers[] = {
        {"typed\n", TmuxKeys::given},
        {"withheld/%1/0/0/0/\n", TmuxKeys::left_front},
        {"withheld/%1/1/0/0/\n", TmuxKeys::synchronized},
        {"withheld/%1/1/1/1/copy-mode\n", TmuxKeys::synchronized},
        {"withheld/%1/0/1/0/copy-mode\n", TmuxKeys::in_mode, TmuxMode::copy},
        {"withheld/%1/0/2/1/tree-mode\n", TmuxKeys::in_mode, TmuxMode::tree},
        {"withheld/%1/0/1/0/view-mode\n", TmuxKeys::in_mode, TmuxMode::view},
        {"withheld/%1/0/1/0/buffer-mode\n", TmuxKeys::in_mode, TmuxMode::buffer},
        {"withheld/%1/0/1/0/client-mode\n", TmuxKeys::in_mode, TmuxMode::client},
        {"withheld/%1/0/1/0/options-mode\n", TmuxKeys::in_mode, TmuxMode::options},
        {"withheld/%1/0/1/0/clock-mode\n", TmuxKeys::in_mode, TmuxMode::clock},
        {"withheld/%1/0/1/0/\n", TmuxKeys::in_mode, TmuxMode::other},
        {"withheld/%1/0/1/0/$(id)\n", TmuxKeys::in_mode, TmuxMode::other},
        {"withheld/%1/0/0/1/\n", TmuxKeys::input_off},
        {"withheld//0/0/0/\n", TmuxKeys::pane_closed},  // no pane to look at
        {"withheld/%2/0/0/0/\n", TmuxKeys::pane_closed},
        {"withheld 0\n", std::nullopt},
        {"withheld/%1/0/0/0\n", std::nullopt},
        {"", std::nullopt},
        {"typed\ntyped\n", std::nullopt},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.said);
        vantrel::testing::write_file(tools.dir() / "answer", a.said);
        // This text has a backslash before a semicolon, quotes, a format and a semicolon at the
        // end, which tmux would read as syntax if it came among the arguments.
        auto pasted = tmux_paste_text("/s", pane, "x\\; \"a;\" #{pane_id};");
        auto entered = tmux_press_enter("/s", pane);
        ASSERT_EQ(static_cast<bool>(entered), a.keys.has_value());
        ASSERT_EQ(static_cast<bool>(pasted), a.keys.has_value());
        if (a.keys) {
            EXPECT_EQ(pasted->keys, *a.keys);
            EXPECT_EQ(entered->keys, *a.keys);
            EXPECT_EQ(pasted->mode, a.mode);
        }
    }
    (void)tmux_paste_text("/s", pane, "x\\; \"a;\" #{pane_id};");
    // The input arrives byte for byte, because load-buffer reads it from "-" and nothing on the
    // way parses it.
    EXPECT_EQ(tools.read("tmux.stdin"), "x\\; \"a;\" #{pane_id};");
    // One run of tmux does it all: load the buffer, then look, then one of two branches. When
    // pasting, -d removes the buffer afterwards; when the text is withheld, the other branch
    // deletes it. Either way the dictated text does not stay in the server.
    EXPECT_EQ(tools.read("tmux.args"), "-S\n/s\nload-buffer\n-b\n" + buffer + "\n-\n;\nif-shell\n-F\n-t\n%1\n" +
                                           look("claude") + "\npaste-buffer -d -p -b " + buffer +
                                           " -t %1 ; display-message -p typed\n"
                                           "delete-buffer -b " + buffer + " ; " + withheld + "\n");
    (void)tmux_press_enter("", pane);
    // An empty socket leaves out "-S" altogether, which means tmux's default server. Return needs
    // no buffer, so neither branch mentions one.
    EXPECT_EQ(tools.read("tmux.args"), "if-shell\n-F\n-t\n%1\n" + look("claude") +
                                           "\nsend-keys -t %1 Enter ; display-message -p typed\n" + withheld + "\n");
    // A name tmux's formats would read otherwise is escaped, never left out.
    const TmuxPane odd{"/dev/pts/3", "%1", 300, false, "a,b}#{c}##"};
    (void)tmux_press_enter("", odd);
    // In a format a comma or a closing brace ends an argument and # starts something, so each gets
    // a # in front: "a,b}#{c}##" becomes "a#,b#}##{c#}####". The comparison then sees the name as
    // it was.
    EXPECT_EQ(tools.read("tmux.args"), "if-shell\n-F\n-t\n%1\n" + look("a#,b#}##{c#}####") +
                                           "\nsend-keys -t %1 Enter ; display-message -p typed\n" + withheld + "\n");
    // One it can't be given: tmux is not run at all.
    std::filesystem::remove(tools.dir() / "tmux.args");
    // The log was removed just before, so its absence after the loop shows that neither function
    // started tmux for these names.
    for (const std::string& name : {std::string("a#[b"), std::string(""), std::string("a b")}) {
        const TmuxPane unwritable{"/dev/pts/3", "%1", 300, false, name};
        EXPECT_FALSE(tmux_paste_text("/s", unwritable, "x")) << name;
        EXPECT_FALSE(tmux_press_enter("/s", unwritable)) << name;
    }
    EXPECT_FALSE(tools.exists("tmux.args"));
}

TEST(Tmux, NamesItsFormatsCanCompare) {
    // Names of 1 to 256 bytes pass, made of printable ASCII without spaces. "#[" is refused
    // although "#{" and "#(" are not, and the two lengths 256 and 257 mark the limit from both
    // sides.
    const std::pair<std::string, bool> cases[] = {
        {"claude", true},  {"a,b}#{c}", true}, {"x\\;%1", true}, {"#(id)", true}, {std::string(256, 'a'), true},
        {std::string(257, 'a'), false}, {"", false}, {"a#[b", false}, {"a b", false}, {"tab\tx", false},
        {"caf\xc3\xa9", false}, {"del\x7f", false},
    };
    for (const auto& [name, comparable] : cases) EXPECT_EQ(tmux_name_comparable(name), comparable) << name;
}

// Whether a pane is still on its server: display-message names it, or no
// pane where it is gone; a server that is gone is a pane gone too.
TEST(Tmux, APaneStillOpenIsAskedOfTmux) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    const TmuxPane pane{"/dev/pts/3", "%1", 300, false, "claude"};
    // The reply must be the pane's id exactly: %12 begins like %1 but is another pane. The empty
    // optional means tmux could not be asked, which a caller must not take for a closed pane.
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"printf '%s\\n' \"$@\" > \"$LOG/tmux.args\"; echo %1", true},
        {"echo", false},
        {"echo %12", false},
        {"echo 'no server running on /tmp/tmux-0/default' >&2; exit 1", false},
        {"exec sleep 60", std::nullopt},  // no answer within the time limit
    };
    for (const auto& [body, open] : cases) {
        SCOPED_TRACE(body);
        t.tmux = tools.script("tmux", body);
        // Only the script that sleeps gets the short limit. The others have 20 seconds, so that a
        // slow machine does not turn a real answer into none.
        t.time_limit = open ? std::chrono::milliseconds(20'000) : std::chrono::milliseconds(200);
        tools.use(t);
        EXPECT_EQ(tmux_pane_open("/s", pane), open);
    }
    // Only the first script logs its arguments, so after the loop the file still shows the call
    // from the first round.
    EXPECT_EQ(tools.read("tmux.args"), "-S\n/s\ndisplay-message\n-p\n-t\n%1\n#{pane_id}\n");
    t.tmux = (tools.dir() / "none").string();
    tools.use(t);
    EXPECT_EQ(tmux_pane_open("/s", pane), std::nullopt);
}

// A terminal is the agent's when the agent runs in the session its first
// process leads and the terminal is the device the agent holds open (the
// same st_dev and st_rdev): a terminal of that number in another devpts
// instance is not. descends_from walks the parents.
TEST(ProcessTable, ATerminalIsTheAgentsByItsSessionAndItsDevice) {
    ProcRig rig;
    const auto pts5 = vantrel::testing::pts_tty_nr(5);
    rig.proc.add(FakeProcess{.pid = 100, .name = "tmux", .started = 1});
    rig.proc.add(FakeProcess{.pid = 200, .name = "bash", .parent = 100, .tty_nr = pts5, .started = 2});
    rig.proc.add(FakeProcess{.pid = 210, .name = "node", .parent = 200, .tty_nr = pts5, .started = 3, .session = 200});
    // Started from the pane's shell in a session of its own, on another
    // devpts instance's terminal of the same number.
    rig.proc.add(FakeProcess{.pid = 220, .name = "claude", .parent = 210, .tty_nr = pts5, .started = 4, .session = 220,
                             .terminal_dev = 40});
    rig.proc.add(FakeProcess{.pid = 300, .name = "claude", .parent = 1, .tty_nr = pts5, .started = 5, .session = 200});
    rig.proc.add(FakeProcess{.pid = 400, .name = "claude", .parent = 1, .tty_nr = pts5, .started = 6});
    rig.proc.add(FakeProcess{.pid = 500, .name = "claude", .parent = 499, .started = 7});  // its parent gone
    // In the pane's session, yet holding another instance's terminal open,
    // or none at all.
    rig.proc.add(FakeProcess{.pid = 600, .name = "claude", .parent = 200, .tty_nr = pts5, .started = 8, .session = 200,
                             .terminal_dev = 40});
    rig.proc.add(FakeProcess{.pid = 700, .name = "claude", .parent = 200, .tty_nr = pts5, .started = 9, .session = 200,
                             .terminal_open = false});
    struct Case {
        std::int64_t pid, ancestor;
        bool descends;
        TerminalMatch match;
    };
    // The session is compared first and the device second: 220 and 600 both hold a foreign
    // terminal open, yet 220 is reported for its session and 600 for its device. Descent is a
    // separate question, as 300 shows, which matches without being below 200.
    const Case cases[] = {
        {210, 200, true, TerminalMatch::matched},         // in the first process's session
        {200, 200, true, TerminalMatch::matched},         // the first process itself
        {220, 200, true, TerminalMatch::other_session},   // below it, a session of its own
        {300, 200, false, TerminalMatch::matched},        // in its session, its parent gone
        {400, 200, false, TerminalMatch::other_session},  // elsewhere, whatever its terminal's number
        {500, 200, false, TerminalMatch::other_session},
        {600, 200, true, TerminalMatch::other_device},
        {700, 200, true, TerminalMatch::other_device},
        {210, 0, false, TerminalMatch::other_session},
    };
    const std::string_view names[] = {"bash", "node", "claude"};
    const auto found = find_user_processes(names);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(descends_from(c.pid, c.ancestor), c.descends) << c.ancestor;
        auto agent = std::find_if(found.begin(), found.end(), [&](const ProcessEntry& p) { return p.pid == c.pid; });
        ASSERT_NE(agent, found.end());
        // The witness is the process whose descriptors show the agent's terminal. Nothing is
        // hidden in this tree, so the agent can speak for itself.
        EXPECT_EQ(terminal_match(*agent, terminal_witness(*agent), c.ancestor, "/dev/pts/5"), c.match);
    }
    // The session and the terminal read from /proc.
    auto node = std::find_if(found.begin(), found.end(), [](const ProcessEntry& p) { return p.pid == 210; });
    ASSERT_NE(node, found.end());
    EXPECT_EQ(node->session, 200);
    EXPECT_EQ(node->tty_nr, pts5);
    // Both numbers count: 136:5 says which terminal, and the device of the file system says in
    // which devpts instance it lives.
    EXPECT_EQ(own_terminal_device(*node), (DeviceIds{vantrel::testing::kHostDevpts, ::makedev(136, 5)}));
    EXPECT_EQ(device_match(*node, terminal_witness(*node), "/dev/pts/5"), TerminalMatch::matched);
    EXPECT_EQ(device_match(*node, terminal_witness(*node), "/dev/pts/6"), TerminalMatch::other_device);
    // device_match leaves the session aside. A path that leads to no device counts as a different
    // one, not as an error.
    EXPECT_EQ(device_match(*node, terminal_witness(*node), "/dev/pts/x"), TerminalMatch::other_device);
}

// A pseudo-terminal of this process's own: its master and its opened slave.
struct OpenPty {
    // O_NOCTTY here and on the slave keeps the new terminal from becoming the controlling terminal
    // of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int slave = -1;
    std::string path;
    struct stat st {};
    OpenPty() {
        // On failure the slave stays -1, so ok() is false and the destructor closes only what was
        // opened.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        path = ::ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // A failed stat leaves the structure zeroed, which ok() sees by the missing st_rdev.
        if (slave >= 0 && ::stat(path.c_str(), &st) != 0) st = {};
    }
    ~OpenPty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // The destructor closes both descriptors, so a copy would close them a second time.
    OpenPty(const OpenPty&) = delete;
    OpenPty& operator=(const OpenPty&) = delete;
    bool ok() const { return slave >= 0 && st.st_rdev != 0; }
    // Its device number as stat's tty_nr gives it.
    std::uint64_t tty_nr() const {
        // The low 8 bits of the minor come first, the major from bit 8, and the rest of the minor
        // from bit 20. For 136:5 that is 34821; for 136:300 it is 44 + 34816 + 1048576 = 1083436.
        return (::minor(st.st_rdev) & 0xff) | (::major(st.st_rdev) << 8) | ((::minor(st.st_rdev) & ~0xffu) << 12);
    }
};

// The agent's terminal as its descriptors show it, through the real stat: of
// two terminals this process holds open, the one its tty number names, not
// the one at the lower descriptor.
TEST(ProcessTable, TheTerminalAProcessHoldsOpenIsReadFromItsDescriptors) {
    OpenPty other, own;
    ASSERT_TRUE(other.ok() && own.ok());
    // The other terminal has to sit at the lower descriptor, or a search that simply took the
    // first terminal it met would pass too.
    ASSERT_LT(other.slave, own.slave);
    ProcessEntry self{.pid = ::getpid(), .terminal = own.path, .tty_nr = own.tty_nr()};
    auto held = own_terminal_device(self);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->dev, static_cast<std::uint64_t>(own.st.st_dev));
    EXPECT_EQ(held->rdev, static_cast<std::uint64_t>(own.st.st_rdev));
    EXPECT_EQ(device_match(self, terminal_witness(self), own.path), TerminalMatch::matched);
    EXPECT_EQ(device_match(self, terminal_witness(self), other.path), TerminalMatch::other_device);
    ::close(own.slave);
    // Closed by hand above, so the destructor must not close that number again: by then it could
    // belong to something else.
    own.slave = -1;
    // The slave of the other terminal is still open, and so is this one's master. Neither may be
    // offered in place of the terminal that the tty number names.
    EXPECT_FALSE(own_terminal_device(self)) << "closed";
    self.tty_nr = 0;
    EXPECT_FALSE(own_terminal_device(self));
}

// A process that made itself non-dumpable hides its descriptors (and its
// environment) from every other process of its account, its parent too; an
// ordinary one does not, and one that ended has none.
TEST(ProcessTable, ANonDumpableProcessHidesItsDescriptorsFromItsOwnAccount) {
    // What is hidden here is hidden from an ordinary account; root could read it all the same, and
    // the expectations below would fail.
    if (vantrel::testing::ran_as_ordinary_account()) return;
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // The child writes its byte only after the prctl call, so once this read returns the
    // descriptors are already hidden. Looking any earlier could still find them readable.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(inner_access(child), InnerAccess::hidden);
    EXPECT_FALSE(process_environment_value(child, "PATH"));
    EXPECT_EQ(inner_access(::getpid()), InnerAccess::readable);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has to come before this check: until the child is reaped, its pid still has an entry
    // in /proc as a zombie.
    EXPECT_EQ(inner_access(child), InnerAccess::gone);
}

// Where the agent hides its descriptors and environment, the process that
// shows its terminal is the nearest one above it in its session on that
// terminal that does not, else the session's leader; a process of another
// session or on another terminal never is. Without one, a pane's first
// process is still told by its session and tty number, and any other agent
// not at all.
TEST(ProcessTable, AnAgentThatHidesItsDescriptorsIsSeenThroughItsShell) {
    if (vantrel::testing::ran_as_ordinary_account()) return;
    ProcRig rig;
    const auto pts5 = vantrel::testing::pts_tty_nr(5);
    // Fills in pts/5 where no terminal is given and uses the pid as start time, so adding a pid
    // again keeps its identity. Process 100 bypasses it because it must have no terminal.
    auto add = [&](FakeProcess p) {
        p.tty_nr = p.tty_nr ? p.tty_nr : pts5;
        p.started = static_cast<std::uint64_t>(p.pid);
        rig.proc.add(p);
    };
    rig.proc.add(FakeProcess{.pid = 100, .name = "tmux", .started = 1});
    add({.pid = 200, .name = "bash", .parent = 100});
    add({.pid = 205, .name = "run-agent", .parent = 200, .session = 200, .hidden = true});
    // To find its witness the walk has to pass over 205, which is hidden as well, and go on to the
    // shell 200.
    add({.pid = 210, .name = "codex", .parent = 205, .session = 200, .hidden = true});  // below a hidden wrapper
    add({.pid = 211, .name = "codex", .parent = 1, .session = 200, .hidden = true});    // its parent gone
    add({.pid = 220, .name = "codex", .parent = 100, .hidden = true});                  // a pane's first process
    add({.pid = 230, .name = "codex", .parent = 200, .session = 230, .hidden = true});  // a session of its own
    // A leader holding another terminal open first, and a shell of its
    // session shown on another terminal, which the walk passes over.
    add({.pid = 300, .name = "bash", .parent = 100, .other_terminal_first = vantrel::testing::pts_tty_nr(2)});
    add({.pid = 305, .name = "bash", .parent = 300, .tty_nr = vantrel::testing::pts_tty_nr(6), .session = 300});
    add({.pid = 310, .name = "codex", .parent = 305, .session = 300, .hidden = true});
    add({.pid = 400, .name = "bash", .parent = 100, .hidden = true});
    add({.pid = 410, .name = "codex", .parent = 400, .session = 400, .hidden = true});  // nothing shows it
    add({.pid = 500, .name = "codex", .parent = 200, .session = 200});                  // hides nothing
    struct Case {
        std::int64_t pid, first_process;
        std::int64_t witness;  // 0: none
        TerminalMatch match;
    };
    // 211 has lost its parent and reaches 200 only as the leader of its session. 220 has no
    // witness but matches as the pane's first process, by session and number. 230 fails on its
    // session before any device is needed. For 410 the leader hides its descriptors too, so the
    // answer is unreadable and not a mismatch.
    const Case cases[] = {
        {210, 200, 200, TerminalMatch::matched},        {211, 200, 200, TerminalMatch::matched},
        {220, 220, 0, TerminalMatch::matched},          {230, 200, 0, TerminalMatch::other_session},
        {310, 300, 300, TerminalMatch::matched},        {410, 400, 0, TerminalMatch::unreadable},
        {500, 200, 500, TerminalMatch::matched},
    };
    // Only the agents are listed here. The witnesses are shells that are not in this list, so
    // terminal_witness has to find them in /proc itself.
    const std::string_view names[] = {"codex"};
    const auto found = find_user_processes(names);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        auto agent = std::find_if(found.begin(), found.end(), [&](const ProcessEntry& p) { return p.pid == c.pid; });
        ASSERT_NE(agent, found.end());
        const auto witness = terminal_witness(*agent);
        if (c.witness) {
            EXPECT_EQ(witness.value_or(0), c.witness);
        } else {
            ASSERT_FALSE(witness);
            EXPECT_EQ(witness.error().code(), kTerminalUnreadable);
            // The message names the agent and its pid and says why nothing could be read. The code
            // above it is what lets a caller tell this case from other failures.
            EXPECT_EQ(witness.error().text(), "the agent's terminal cannot be read: codex (pid " + std::to_string(c.pid) +
                                                  ") hides its descriptors and environment from this account, and no "
                                                  "process of its session above it shows them");
        }
        EXPECT_EQ(terminal_match(*agent, terminal_witness(*agent), c.first_process, *agent->terminal), c.match);
    }
    // The shell's terminal is the agent's, device and all: another devpts
    // instance's terminal of that number is not.
    auto agent = std::find_if(found.begin(), found.end(), [](const ProcessEntry& p) { return p.pid == 210; });
    ASSERT_NE(agent, found.end());
    // The shell is written again under the same pid with a terminal of the same number on another
    // device. The agent itself has not changed, so the new answer comes from the witness alone.
    add({.pid = 200, .name = "bash", .parent = 100, .terminal_dev = 40});
    EXPECT_EQ(terminal_match(*agent, terminal_witness(*agent), 200, "/dev/pts/5"), TerminalMatch::other_device);
    EXPECT_EQ(device_match(*agent, terminal_witness(*agent), "/dev/pts/5"), TerminalMatch::other_device);
}

// The shell that took the terminal from a stopped or ended agent: an
// ancestor of its session outside its group, or the session's leader, whose
// group is in front; none while the agent is.
TEST(ProcessTable, TheShellThatTookTheTerminalIsNamed) {
    ProcRig rig;
    const auto pts4 = vantrel::testing::pts_tty_nr(4);
    // The two shells of session 250: bash leads it and zsh is its child. Both get the same
    // foreground group, since a terminal has just one at a time.
    auto shells = [&](int leader_front) {
        rig.proc.add(FakeProcess{.pid = 250, .name = "bash", .tty_nr = pts4, .started = 1, .foreground_group = leader_front});
        rig.proc.add(FakeProcess{.pid = 260, .name = "zsh", .parent = 250, .tty_nr = pts4, .started = 2,
                                 .foreground_group = leader_front, .session = 250});
    };
    struct Case {
        const char* what;
        char state;
        int front;  // the terminal's foreground group as the agent's stat gives it
        int parent;
        bool gone;
        std::optional<std::string> shell;
    };
    // The foreground group decides which shell is named: 260 is zsh's, 250 is bash's, and 400
    // belongs to neither, so no name is given. With parent 1 the walk upward finds nothing, and
    // bash is reached only as the session's leader.
    const Case cases[] = {
        {"in front", 'S', 300, 260, false, std::nullopt},
        {"stopped, zsh in front", 'T', 260, 260, false, "zsh"},
        {"stopped, bash in front", 'T', 250, 260, false, "bash"},
        {"stopped, another job in front", 'T', 400, 260, false, std::nullopt},
        {"its parent outside the session, the leader in front", 'T', 250, 1, false, "bash"},
        {"ended, zsh in front", 'S', 300, 260, true, "zsh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An ended agent can no longer say what is in front, so in that case the shells carry the
        // answer, with zsh's group 260 in place of the agent's 300.
        shells(c.gone ? 260 : c.front);
        rig.proc.add(FakeProcess{.pid = 300, .name = "claude", .parent = c.parent, .tty_nr = pts4, .started = 3,
                                 .state = c.state, .foreground_group = c.front, .session = 250});
        // The entry from the time the agent was listed. Once its /proc folder is removed, this is
        // the only source left for its parent, session and terminal.
        const ProcessEntry agent{.pid = 300, .parent = c.parent, .name = "claude", .terminal = "/dev/pts/4",
                                 .started = 3, .session = 250, .tty_nr = pts4};
        if (c.gone) std::filesystem::remove_all(rig.proc.dir() / "300");
        EXPECT_EQ(shell_in_front_of(agent), c.shell);
    }
}

// The sockets a process listens on, from its descriptors and the kernel's
// table, each confirmed by the kernel: a bound socket that does not listen,
// or a listener of another process, is not one of them.
TEST(ProcessTable, TheSocketsAProcessListensOnAreItsListeningOnes) {
    vantrel::testing::TempDir dir{"vantrel-listen"};
    auto bound = [&](const std::string& name, bool listening) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir / name).string();
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        return fd;
    };
    const int listening = bound("server socket", true);
    const int idle = bound("bound only", false);
    // The name has a space in it, so the path must be taken whole from the kernel's table. The
    // second socket is bound and open but not listening, and does not appear.
    EXPECT_EQ(listening_sockets_of(::getpid()), std::vector<std::string>{(dir / "server socket").string()});
    // A pid above the highest that Linux gives out, so there is certainly no such process; the
    // result is an empty list and not an error.
    EXPECT_EQ(listening_sockets_of(1 << 30), std::vector<std::string>{});
    ::close(listening);
    // The socket's file is still on disk after the close. What counts is the open listening
    // descriptor, not the file.
    EXPECT_EQ(listening_sockets_of(::getpid()), std::vector<std::string>{});
    ::close(idle);
}

// What takes the front of a pane when the agent's group stops: the pane's
// first process and the agent's ancestors outside its group, each by the
// names tmux could give it.
TEST(ProcessTable, TheNamesBehindTheAgentAreThoseOfTheShellsThatStartedIt) {
    ProcRig rig;
    // A login shell puts a dash before its name. It is dropped, so comm and argv[0] agree and
    // "bash" appears only once in the results.
    rig.proc.add(FakeProcess{.pid = 200, .name = "bash", .argv0 = "-bash"});
    // The path and everything after the space are removed from argv[0], which leaves "zsh".
    rig.proc.add(FakeProcess{.pid = 205, .name = "zsh", .argv0 = "/usr/bin/zsh -l", .parent = 200, .session = 200});
    // A wrapper in the agent's own group stops with it.
    rig.proc.add(FakeProcess{.pid = 207, .name = "run-agent", .argv0 = "/bin/sh", .parent = 205, .group = 207,
                             .session = 200});
    rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .argv0 = "node", .parent = 207, .group = 207, .session = 200});
    rig.proc.add(FakeProcess{.pid = 300, .name = "claude", .parent = 200, .session = 200});
    // Only the pid and its parent are filled in; the groups come from /proc at the time of the
    // call.
    auto entry = [](std::int64_t pid, std::int64_t parent) { return ProcessEntry{.pid = pid, .parent = parent}; };
    // 207 is passed over because it shares group 207 with the agent. The walk continues to 205 and
    // ends at the pane's first process, 200. The names come back sorted and without duplicates.
    EXPECT_EQ(names_behind(entry(210, 207), 200), (std::vector<std::string>{"bash", "zsh"}));
    EXPECT_EQ(names_behind(entry(300, 200), 200), (std::vector<std::string>{"bash"}));
    // The agent is itself the pane's first process here, so there is no shell behind it to come to
    // the front.
    EXPECT_EQ(names_behind(entry(200, 1), 200), std::vector<std::string>{});
    // The agent gone: every ancestor counts.
    std::filesystem::remove_all(rig.proc.dir() / "210");
    // Without the agent's stat its group is unknown, so the wrapper can no longer be ruled out. It
    // adds two names, its comm "run-agent" and "sh" from argv[0].
    EXPECT_EQ(names_behind(entry(210, 207), 200), (std::vector<std::string>{"bash", "run-agent", "sh", "zsh"}));
}

// A unix socket this process listens on, at a path or an abstract name ("@...").
int listen_on(const std::string& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Expects an address that is not empty and fits into sun_path. The structure is zeroed before,
    // so a path is followed by its closing zero.
    std::memcpy(addr.sun_path, address.data(), address.size());
    // The kernel marks an abstract name by a zero first byte; the "@" is only its written form.
    if (address.front() == '@') addr.sun_path[0] = '\0';
    // For an abstract name the length is part of the name, so it must end at the last character,
    // while a path counts its closing zero too. With sun_path at offset 2, "@ab" gives 5 and "/ab"
    // gives 6.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (address.front() == '@' ? 0 : 1));
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size), 0) << address;
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
}

// The listener of a terminal's socket, asked of the kernel: this process
// listening on a path or an abstract name; a path that is no socket, a
// link, nothing listening.
TEST(TerminalSockets, TheListenerIsAskedOfTheKernel) {
    vantrel::testing::TempDir dir{"vantrel-sock"};
    const std::string path = (dir / "sock").string();
    const std::string abstract = "@vantrel-test-" + std::to_string(::getpid());
    const int a = listen_on(path), b = listen_on(abstract);
    for (const auto& address : {path, abstract}) {
        auto listener = own_socket_listener(address);
        ASSERT_TRUE(listener) << address << ": " << listener.error().text();
        EXPECT_EQ(*listener, ::getpid());
    }
    // A socket file that nothing listens on: the right kind of file, but there is no process to
    // name.
    ASSERT_TRUE(vantrel::testing::make_unix_socket(dir / "closed"));
    vantrel::testing::write_file(dir / "plain", "");
    std::filesystem::create_symlink(dir / "sock", dir / "link");
    for (const std::string& bad : {(dir / "closed").string(), (dir / "plain").string(), (dir / "link").string(),
                                   (dir / "gone").string(), std::string("relative"), std::string("@"), std::string(""),
                                   "@vantrel-test-nobody-" + std::to_string(::getpid())}) {
        auto r = own_socket_listener(bad);
        EXPECT_FALSE(r) << bad;
    }
    // Both belong to the account running the test, yet they get this code. It thus covers more
    // than a foreign owner: whatever at that path is not itself a socket of ours.
    EXPECT_EQ(own_socket_listener((dir / "plain").string()).error().code(), kSocketOfAnotherUser);
    EXPECT_EQ(own_socket_listener((dir / "link").string()).error().code(), kSocketOfAnotherUser);
    ::close(a);
    ::close(b);
}

// A socket file another account owns is refused even while this process
// listens on it: that account could put a listener of its own at the path
// before the terminal is reached there.
TEST(TerminalSockets, ASocketFileOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the socket's file to another uid needs root; running as uid " << ::geteuid();
    vantrel::testing::TempDir dir{"vantrel-sock"};
    const std::string path = (dir / "sock").string();
    const int fd = listen_on(path);
    // Accepted first, while the file is still ours, so that the refusal after chown can only be
    // due to the new owner.
    ASSERT_TRUE(own_socket_listener(path));
    ASSERT_EQ(::chown(path.c_str(), vantrel::testing::kNobodyUid, vantrel::testing::kNobodyUid), 0);
    auto theirs = own_socket_listener(path);
    ASSERT_FALSE(theirs) << *theirs;
    EXPECT_EQ(theirs.error().code(), kSocketOfAnotherUser);
    ::close(fd);
}

TEST(Tmux, ASocketOfAnotherOwnerIsNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
    FakeToolDir tools;
    // The value below has the form that is accepted elsewhere for a socket of our own, so the
    // owner is the one thing that differs here.
    ASSERT_TRUE(vantrel::testing::make_unix_socket(tools.dir() / "theirs"));
    ASSERT_EQ(::chown((tools.dir() / "theirs").c_str(), 4242, 4242), 0);
    EXPECT_EQ(tmux_socket_from_env((tools.dir() / "theirs").string() + ",1,0"), std::nullopt);
}

TEST(Kitty, RemoteControlOnlyOverAUnixSocketAndANumberedWindow) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    t.kitty = tools.script("kitty", "printf '%s\\n' \"$@\" > \"$LOG/kitty.args\"; cat > \"$LOG/kitty.stdin\"");
    tools.use(t);
    ASSERT_TRUE(kitty_send_text("unix:@kitty-7", "12", "a \\x1b b"));
    // The text is missing from the arguments: --stdin makes kitty read it from its input, where
    // the backslash sequence arrives as typed.
    EXPECT_EQ(tools.read("kitty.args"), "@\n--to\nunix:@kitty-7\nsend-text\n--match\nid:12\n--stdin\n");
    EXPECT_EQ(tools.read("kitty.stdin"), "a \\x1b b");
    // Refused are an address that is not a unix socket, one with nothing after "unix:", and a
    // window that is more than a number. The last would otherwise become part of kitty's match
    // expression and could reach several windows.
    EXPECT_FALSE(kitty_send_text("tcp:localhost:1", "12", "x"));
    EXPECT_FALSE(kitty_send_text("unix:", "12", "x"));
    EXPECT_FALSE(kitty_send_text("unix:/s", "12 or 13", "x"));
}

TEST(Kitty, ItsListingConfirmsTheAgentInTheWindow) {
    // Two kitty windows with tabs inside. Window 4 has the shell 901 as its own pid and 950 and
    // 951 in front; window 7 gives its pid as a string and has no pid of its own.
    const std::string listing =
        R"([{"id":1,"tabs":[{"id":1,"windows":[)"
        R"({"id":3,"pid":900,"foreground_processes":[{"pid":900,"cmdline":["bash"]}]},)"
        R"({"id":4,"pid":901,"foreground_processes":[{"pid":950,"cmdline":["claude"]},{"pid":951}]}]}]},)"
        R"({"id":2,"tabs":[{"id":5,"windows":[{"id":7,"foreground_processes":[{"pid":"960"}]}]}]}])";
    struct Case {
        std::string json;
        std::int64_t window, pid;
        std::optional<bool> hosts;  // none: not a listing
    };
    // Only the processes in front of the window asked for count, so 901 is not found in its own
    // window. Odd shapes further down simply match nothing, but a top level that is not an array,
    // or text that is not JSON, is an error.
    const Case cases[] = {
        {listing, 4, 950, true},
        {listing, 4, 951, true},
        {listing, 4, 901, false},  // the window's shell, not in front
        {listing, 3, 950, false},  // another window
        {listing, 7, 960, false},  // a pid that is not a number
        {listing, 8, 950, false},
        {"[]", 4, 950, false},
        {R"([{"tabs":{"windows":[]}}])", 4, 950, false},
        {R"({"id":4})", 4, 950, std::nullopt},
        {"not json", 4, 950, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = kitty_window_has_process(c.json, c.window, c.pid);
        ASSERT_EQ(static_cast<bool>(r), c.hosts.has_value()) << c.json;
        if (c.hosts) {
            EXPECT_EQ(*r, *c.hosts) << c.window << " " << c.pid;
        }
    }

    FakeToolDir tools;
    auto t = tools.logging_tools();
    // The listing can stand in single quotes for the shell because it holds none itself.
    t.kitty = tools.script("kitty", "printf '%s\\n' \"$@\" > \"$LOG/kitty.args\"\necho '" + listing + "'");
    tools.use(t);
    auto asked = kitty_window_runs("unix:@kitty-7", "4", 950);
    ASSERT_TRUE(asked) << asked.error().text();
    EXPECT_TRUE(*asked);
    // Remote control takes a plain "ls" without a match, so every window comes back and the right
    // one is picked from the listing.
    EXPECT_EQ(tools.read("kitty.args"), "@\n--to\nunix:@kitty-7\nls\n");
    EXPECT_FALSE(kitty_window_runs("tcp:localhost:1", "4", 950));
    EXPECT_FALSE(kitty_window_runs("unix:/s", "4; ls", 950));
}

TEST(WezTerm, ItsListingConfirmsThePaneIsTheAgentsTerminal) {
    // Pane 4 has no terminal, and the last one gives its id as a string. Neither may match, not
    // even when the terminal asked for is /dev/pts/6.
    const std::string listing =
        R"([{"window_id":0,"tab_id":0,"pane_id":3,"tty_name":"/dev/pts/5","title":"claude"},)"
        R"({"window_id":0,"tab_id":1,"pane_id":4,"tty_name":null},{"pane_id":"6","tty_name":"/dev/pts/6"}])";
    struct Case {
        std::string json;
        std::int64_t pane;
        std::string terminal;
        std::optional<bool> hosts;
    };
    // The pane and its terminal must both agree. A pane that is not listed is a plain no, while an
    // object at the top level or JSON that breaks off gives an error.
    const Case cases[] = {
        {listing, 3, "/dev/pts/5", true},   {listing, 3, "/dev/pts/6", false}, {listing, 4, "/dev/pts/5", false},
        {listing, 6, "/dev/pts/6", false},  {listing, 9, "/dev/pts/5", false}, {"{}", 3, "/dev/pts/5", std::nullopt},
        {"[1,", 3, "/dev/pts/5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = wezterm_pane_has_terminal(c.json, c.pane, c.terminal);
        ASSERT_EQ(static_cast<bool>(r), c.hosts.has_value()) << c.json;
        if (c.hosts) {
            EXPECT_EQ(*r, *c.hosts) << c.pane << " " << c.terminal;
        }
    }

    FakeToolDir tools;
    auto t = tools.logging_tools();
    // wezterm learns its socket from the environment and not from an argument, so the script logs
    // the variable after the arguments. That is the last line compared below.
    t.wezterm = tools.script("wezterm", "printf '%s\\n' \"$@\" socket=$WEZTERM_UNIX_SOCKET > \"$LOG/wezterm.args\"\n"
                                        "echo '" + listing + "'");
    tools.use(t);
    auto asked = wezterm_pane_on("/run/user/0/wezterm/sock", "3", "/dev/pts/5");
    ASSERT_TRUE(asked) << asked.error().text();
    EXPECT_TRUE(*asked);
    EXPECT_EQ(tools.read("wezterm.args"), "cli\nlist\n--format\njson\nsocket=/run/user/0/wezterm/sock\n");
    EXPECT_FALSE(wezterm_pane_on("", "3 4", "/dev/pts/5"));
}

}  // namespace
}  // namespace vantrel::platform
