// Dictated text into the terminal the coding agent runs in: tmux, kitty and
// WezTerm through their own command-line interfaces, the agent's X window,
// only while the agent is in front of its terminal, and otherwise the
// clipboard with a notice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "injection_rig.hpp"
#include "support/eventually.hpp"
#include "lan_realtime/terminal_injection.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/process.hpp"
#include "support/ordinary_account.hpp"
#include "support/other_account.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::lan_realtime {
namespace {

using testing::kNoReturn;
using testing::kNotInFront;
using testing::no_return_to;

using testing::FakeProcess;
using testing::InjectionRig;
using testing::pts_tty_nr;
using Env = std::vector<std::pair<std::string, std::string>>;

// The copied notice as it stands in the rig's log. Tests match it with count_lines, so as a
// prefix, and the wording has to follow any change to the notice text. It goes with replies of
// code kDictationCopied, where no text reached the terminal.
const std::string kNotice = "notify-send -- Dictated text copied: paste it with Ctrl+Shift+V";
// Counterpart of kNotice for replies of code kDictationNoReturn: the text went out but Return did
// not. Tests count both kinds apart, because telling the user to paste text that is already on the
// terminal's line would put it there twice.
const std::string kNoReturnNotice = "notify-send -- Dictated text typed without Return: the line may still be on the terminal";
// The exact arguments expected for listing panes. The field order is also that of the lines given
// to rig.panes: in "/dev/pts/5 %7 200 0 claude" the pane %7 is on that tty, its first process is
// 200, it is not synchronized, and claude is in front. The name comes last, so an empty one leaves
// the other four fields in place.
const std::string kListPanes =
    "list-panes -a -F #{pane_tty} #{pane_id} #{pane_pid} #{synchronize-panes} #{pane_current_command}";

// Builds the reply for the case that no terminal of the agent could be picked, with the reason in
// parentheses. Refusals found after a terminal was picked, such as an agent not in front or a pane
// in copy mode, have no such wording, so those tests spell out their own text.
std::string copied(const std::string& why) {
    return "Dictated text copied, not typed: no terminal of the agent can be reached (" + why +
           "); paste it with Ctrl+Shift+V";
}

// The order matters only to the traces that print the value as a number: x11 is 0, wayland 1,
// xwayland 2 and console 3.
enum class Session { x11, wayland, xwayland, console };

// Session::x11 matches none of these lines, because the tests take a rig as it is built for an X11
// session. Every other value changes the rig, so this has to run before the dictation.
void enter(InjectionRig& rig, Session s) {
    if (s == Session::wayland) rig.wayland(false);
    if (s == Session::xwayland) rig.wayland(true);
    if (s == Session::console) rig.no_display();
}

// Counts the lines that begin with the prefix; rfind with position 0 looks nowhere but at the
// start. A tool's bare name thus counts all its calls, while a longer prefix such as "xdotool key"
// counts one kind of call.
long count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
// Counts lines and not occurrences, so a command line that holds the part twice adds one. It
// serves where the part isn't at the start, as in "tmux -S <socket> load-buffer", where the
// server's options come before the command.
long count_containing(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The tmux command lines of the text (loaded as data, pasted under tmux's
// own look) and of Return, as the fake tmux logs them.
bool is_paste(const std::string& line, const std::string& tmux, const std::string& pane) {
    // The buffer's name has a suffix the tests don't know, so the line is checked in pieces around
    // it. The pieces have to be in one command line: "-" loads the text from standard input,
    // if-shell asks tmux's look at the pane, and paste-buffer runs under that look. With -d the
    // buffer is deleted once pasted, and -p brackets the paste where the program asked for it.
    return line.starts_with(tmux + " load-buffer -b vantrel-dictation-") &&
           line.find(" - ; if-shell -F -t " + pane + " ") != std::string::npos &&
           line.find(" paste-buffer -d -p -b vantrel-dictation-") != std::string::npos &&
           line.find(" -t " + pane + " ; display-message -p typed ") != std::string::npos;
}
// Return is sent under a look of its own, in a second command. The look that guarded the text
// can't stand for it, since the agent may have stopped in between.
bool is_enter(const std::string& line, const std::string& tmux, const std::string& pane) {
    return line.starts_with(tmux + " if-shell -F -t " + pane + " ") &&
           line.find(" send-keys -t " + pane + " Enter ; display-message -p typed ") != std::string::npos;
}

// claude on /dev/pts/5 started from the pane's shell (in its session), and a
// shell of another pane, on a tmux server whose socket is ours; gives
// "tmux -S <socket>".
std::string agent_in_pane(InjectionRig& rig, const std::string& name = "claude", char state = 'S', int foreground = 0) {
    // The socket has to exist before the agent is added, because the agent's TMUX names it. The
    // value has tmux's own form of socket path, server pid and session number, and the path is the
    // part before the first comma.
    const std::string socket = rig.tmux_socket();
    // A second pane with a shell of its own, listed first. Code that took the first pane listed
    // would send to %1, and the tests that expect %7 would fail.
    rig.proc.add(FakeProcess{.pid = 150, .name = "bash", .tty_nr = pts_tty_nr(3), .started = 10});
    rig.proc.add(FakeProcess{.pid = 200, .name = "bash", .tty_nr = pts_tty_nr(5), .started = 20});
    // Session 200 ties the agent to its pane: it is the session led by the pane's first process,
    // which the list below names as pid 200. State and foreground group are what tests vary; 'T'
    // with group 200 is an agent stopped with Ctrl-Z and its shell back in front.
    rig.proc.add(FakeProcess{.pid = 210, .name = name, .argv0 = name, .parent = 200, .tty_nr = pts_tty_nr(5),
                             .started = 30, .env = {{"TMUX", socket + ",99,0"}, {"TMUX_PANE", "%7"}},
                             .state = state, .foreground_group = foreground, .session = 200});
    // The name in front is listed as claude even when the agent is called codex. What counts for
    // tmux's look is the listed name, which has to differ from the shell's "bash"; were they the
    // same, nothing would be typed.
    rig.panes("/dev/pts/3 %1 150 0 bash\n/dev/pts/5 %7 200 0 claude\n");
    // Callers put this in front of the expected arguments, so a command sent to the default
    // server, without -S, does not match.
    return "tmux -S " + socket;
}

// Whatever the target says, "auto", "terminal" or the agent's name, a reachable tmux pane is used
// in every kind of session. The session decides only which clipboard tool also gets the text, and
// over a console none does.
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
        {Session::x11, "terminal", "codex", "xclip"},
        {Session::console, "auto", "claude", ""},  // over SSH: no clipboard at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " / " + c.agent + " / " + std::to_string(static_cast<int>(c.session)));
        InjectionRig rig;
        enter(rig, c.session);
        const std::string tmux = agent_in_pane(rig, c.agent);
        // The spaces around the text are there to be trimmed: tmux and the clipboard tool are both
        // expected to get "run the tests" without them.
        auto r = inject_text_into_terminal("  run the tests  ", c.target, rig.options);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, "tmux");
        auto lines = rig.log_lines();
        auto list = std::find(lines.begin(), lines.end(), tmux + " " + kListPanes);
        ASSERT_NE(list, lines.end());
        // Exactly three lines from the listing to the end of the log: the listing, the text and
        // Return. Nothing may come between or after them, which also means the clipboard copy is
        // made before the panes are listed. If typing then fails, the words are already on the
        // clipboard.
        ASSERT_EQ(lines.end() - list, 3);
        EXPECT_TRUE(is_paste(list[1], tmux, "%7")) << list[1];
        EXPECT_TRUE(is_enter(list[2], tmux, "%7")) << list[2];
        EXPECT_EQ(rig.tools.read("tmux.text"), "run the tests");
        EXPECT_EQ(count_lines(lines, "xdotool key"), 0);
        EXPECT_EQ(count_lines(lines, "notify-send"), 0);
        // The logs of fake programs that get launched begin with "started", so this shows that no
        // new terminal was opened while one with the agent was at hand.
        EXPECT_EQ(count_lines(lines, "started"), 0);
        EXPECT_EQ(count_lines(lines, "xclip"), c.clipboard == "xclip" ? 1 : 0);
        EXPECT_EQ(count_lines(lines, "wl-copy"), c.clipboard == "wl-copy" ? 1 : 0);
        if (!c.clipboard.empty()) {
            EXPECT_EQ(rig.tools.read(c.clipboard == "xclip" ? "xclip.stdin" : "wl-copy.stdin"), "run the tests");
        }
    }
}

TEST(AgentTerminal, TheTextReachesTmuxAsDataNeverAsAnArgument) {
    InjectionRig rig;
    rig.wayland(false);
    agent_in_pane(rig);
    // Each part could be misread on the way: a leading "-" as an option, quotes, $( ) and
    // backquotes by a shell, a final ";" as tmux's command separator, "%7" as a pane id. The
    // escape sequence and \x03 would act as keys, an arrow and Ctrl-C, if they reached the
    // terminal.
    const std::string text = "-say \"hi\" 'there' $(rm -rf ~) `id` ; echo $HOME\r\nsecond line\n\u6587\u5b57 \\n %7\x1b[A\x03;";
    auto r = inject_text_into_terminal(" \t" + text + "\n ", "auto", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    // Traced from the input: the outer blanks are trimmed, "\r\n" becomes one space and "\n"
    // another, and the sequence "\x1b[A" and the byte \x03 vanish, so "%7\x1b[A\x03;" ends as
    // "%7;". The two characters of a written-out \n are no line break and stay.
    EXPECT_EQ(rig.tools.read("tmux.text"), "-say \"hi\" 'there' $(rm -rf ~) `id` ; echo $HOME second line \u6587\u5b57 \\n %7;");
    // tmux reads it from its input: no command line holds any of it.
    for (const auto& line : rig.log_lines()) EXPECT_EQ(line.find("rm -rf"), std::string::npos) << line;
    // The clipboard keeps the words and the line breaks.
    EXPECT_EQ(rig.tools.read("wl-copy.stdin"), "-say \"hi\" 'there' $(rm -rf ~) `id` ; echo $HOME\nsecond line\n\u6587\u5b57 \\n %7;");
}

// The longest line is typed; one byte more stays on the clipboard.
TEST(AgentTerminal, TheLongestLineIsTypedAndALongerOneCopied) {
    // The limit itself is allowed: a text of 32768 bytes is typed and one of 32769 is not. The
    // expected reply below spells the number out, so a change of kLongestTypedLine has to be made
    // there as well.
    for (const std::size_t size : {kLongestTypedLine, kLongestTypedLine + 1}) {
        SCOPED_TRACE(size);
        InjectionRig rig;
        rig.wayland(false);
        agent_in_pane(rig);
        const std::string text(size, 'a');
        auto r = inject_text_into_terminal(text, "claude", rig.options);
        // Checked for both sizes before the branch, because a text too long to type still has to
        // reach the clipboard whole and not cut at the limit.
        EXPECT_EQ(rig.tools.read("wl-copy.stdin"), text);
        if (size <= kLongestTypedLine) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(rig.tools.read("tmux.text"), text);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), "Dictated text copied, not typed: it is longer than 32768 bytes; paste it with Ctrl+Shift+V");
        // The file would hold what tmux read from its input. Its absence shows that the long text
        // was refused outright and that no first part of it was typed.
        EXPECT_FALSE(rig.tools.exists("tmux.text"));
        EXPECT_EQ(count_lines(rig.log_lines(), kNotice), 1);
    }
}

TEST(AgentTerminal, OnlyAnAgentInFrontOfItsTerminalGetsTheText) {
    struct Case {
        const char* what;
        Session session;
        char state;
        int foreground;  // the terminal's foreground group; 0: the agent's
        bool typed;
    };
    // The state letters are those of /proc's stat: S sleeping, R running, T stopped, t held by a
    // debugger, Z a zombie. Foreground group 200 is the shell's. Either sign alone is enough to
    // refuse: the agent started with & runs normally but isn't in front, and the one held by a
    // debugger still owns the terminal but can't read.
    const Case cases[] = {
        {"in front", Session::wayland, 'S', 0, true},
        {"running in front", Session::x11, 'R', 0, true},
        {"stopped with Ctrl-Z, the shell in front", Session::wayland, 'T', 200, false},
        {"stopped by a debugger", Session::x11, 't', 0, false},
        {"started with &", Session::xwayland, 'S', 200, false},
        {"gone, a zombie", Session::wayland, 'Z', 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        enter(rig, c.session);
        agent_in_pane(rig, "claude", c.state, c.foreground);
        auto r = inject_text_into_terminal("echo typed-into-the-shell > marker", "claude", rig.options);
        auto lines = rig.log_lines();
        const std::string clipboard = c.session == Session::x11 ? "xclip.stdin" : "wl-copy.stdin";
        // Checked before the branch on typed: the clipboard gets the text in either case, so a
        // refusal loses nothing.
        EXPECT_EQ(rig.tools.read(clipboard), "echo typed-into-the-shell > marker");
        if (c.typed) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(count_lines(lines, "notify-send"), 0);
            EXPECT_EQ(rig.tools.read("tmux.text"), "echo typed-into-the-shell > marker");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        // The reply says the agent is not in front, and not that no terminal was found. The pane
        // was there, and the user can bring the agent back in it.
        EXPECT_EQ(r.error().text(), kNotInFront);
        EXPECT_EQ(count_lines(lines, kNotice), 1);
        EXPECT_FALSE(rig.tools.exists("tmux.text"));
        // The command to the shell is withheld at the source: with no load-buffer and no send-keys
        // in the log, there were no keys that the shell behind the agent could have taken.
        EXPECT_EQ(count_containing(lines, "load-buffer"), 0);
        EXPECT_EQ(count_containing(lines, "send-keys"), 0);
        EXPECT_EQ(count_lines(lines, "xdotool key"), 0);
    }
}

// The agent may be stopped between the first look and the keys: each key is
// preceded by another look. Stopped before the text, nothing is typed;
// stopped after it, Return is withheld and the reply says where the line is.
// Through tmux, kitty, WezTerm and the X window of its terminal.
TEST(AgentTerminal, AnAgentStoppedJustBeforeTheKeysGetsNone) {
    enum class Way { tmux, kitty, wezterm, x_window };
    struct Case {
        const char* what;
        Way way;
        std::string stop_on;  // in the tool's command line, after which the agent is stopped
        bool text_out;        // the text went out before the stop
    };
    // Each stop_on is matched within the tool's whole command line. The spaces in " ls" and " list
    // " keep them to the subcommand, so that those letters inside a socket's path do not stop the
    // agent early. Every way has two rows, one for a stop before the text and one for a stop
    // between the text and Return.
    const Case cases[] = {
        {"tmux, while its pane is looked up", Way::tmux, "list-panes", false},
        {"tmux, after the text, before Return", Way::tmux, "load-buffer", true},
        {"kitty, while it confirms the window", Way::kitty, " ls", false},
        {"kitty, after the text, before Return", Way::kitty, "send-text", true},
        {"WezTerm, while it confirms the pane", Way::wezterm, " list ", false},
        {"WezTerm, after the text, before Return", Way::wezterm, "send-text", true},
        {"its X window, as it comes to the front", Way::x_window, "windowactivate", false},
        {"its X window, after the paste keys, before Return", Way::x_window, "ctrl+shift+v", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        if (c.way != Way::x_window) rig.wayland(false);
        // Each tool logs, answers as the terminal would, and stops the agent
        // (its stat shows T and the shell's group in front) once.
        const int agent = 300;
        // Shell code that rewrites the agent's stat once, with the file "stopped" as its memory.
        // After ") S" come the parent, group, session, tty number and the terminal's foreground
        // group. The sed keeps the first four, turns S into T and makes the fifth 250, bash's
        // group, just as Ctrl-Z would leave it. It runs before the tool answers, so the caller's
        // next look already finds the agent stopped.
        const std::string stop = "case \"$*\" in *\"" + c.stop_on + "\"*) [ -e \"$LOG/stopped\" ] || { touch \"$LOG/stopped\"; sed -i 's/) S \\([0-9]*\\) \\([0-9]*\\) \\([0-9]*\\) \\([0-9]*\\) [0-9]*/) T \\1 \\2 \\3 \\4 250/' '" +
                                 rig.proc.stat_path(agent).string() + "'; } ;; esac\n";
        std::vector<std::pair<std::string, std::string>> env;
        if (c.way == Way::tmux) {
            const std::string socket = rig.tmux_socket();
            env = {{"TMUX", socket + ",99,0"}};
            // Pane pid 250 is the shell whose session the agent is in, so the pane is accepted as
            // the agent's. The fake then answers "typed" to every if-shell, which means that
            // tmux's own look withholds nothing here: the caller's look between the steps has to.
            rig.panes("/dev/pts/4 %7 250 0 claude\n");
            rig.tool_settings().tmux = rig.tools.script(
                "tmux", "echo \"tmux $*\" >> \"$LOG/seq.log\"\n" + stop +
                            "case \"$*\" in *list-panes*) cat \"$LOG/panes\" ;; *if-shell*) echo typed ;; esac\nexit 0");
        } else if (c.way == Way::kitty) {
            // kitty is called as "kitty @ --to <address> ls", which makes ls the fourth argument
            // in the script below. For any other call the script adds its input to kitty.stdin, so
            // a Return sent after the text would show there as "\r".
            env = {{"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:" + rig.listening_socket("kitty-socket")}};
            rig.kitty_windows(R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":300}]}]}]}])");
            rig.tool_settings().kitty = rig.tools.script(
                "kitty", "echo \"kitty $*\" >> \"$LOG/seq.log\"\n" + stop +
                             "if [ \"$4\" = ls ]; then cat \"$LOG/kitty.ls\"; else cat >> \"$LOG/kitty.stdin\"; fi");
        } else if (c.way == Way::wezterm) {
            // WezTerm is called as "wezterm cli list", so the script tests the second argument.
            // The listing has to name the agent's own tty, /dev/pts/4, or the pane would be
            // refused before the stop is ever reached.
            env = {{"WEZTERM_PANE", "3"}, {"WEZTERM_UNIX_SOCKET", rig.listening_socket("wezterm-socket")}};
            rig.wezterm_panes(R"([{"pane_id":3,"tty_name":"/dev/pts/4"}])");
            rig.tool_settings().wezterm = rig.tools.script(
                "wezterm", "echo \"wezterm $*\" >> \"$LOG/seq.log\"\n" + stop +
                               "if [ \"$2\" = list ]; then cat \"$LOG/wezterm.list\"; else cat >> \"$LOG/wezterm.stdin\"; fi");
        } else {
            // The window belongs to 240, the xterm above the agent's shell, and is found by
            // walking up from the agent. The script answers a search by pid from the rig's file
            // for that pid, and fails any other search, as xdotool does when nothing matches.
            rig.window_of(240);
            rig.tool_settings().xdotool = rig.tools.script(
                "xdotool", "echo \"xdotool $*\" >> \"$LOG/seq.log\"\n" + stop +
                               "[ \"$1\" = search ] && { [ \"$3\" = --pid ] && [ -e \"$LOG/window-of-$4\" ] && cat \"$LOG/window-of-$4\" || exit 1; }\n"
                               "exit 0");
        }
        rig.apply();
        // The agent below the terminal's shell (250), WezTerm's server being this test.
        rig.proc.add(FakeProcess{.pid = 240, .name = "xterm", .started = 1});
        rig.proc.add(FakeProcess{.pid = 250, .name = "bash", .parent = 240, .tty_nr = pts_tty_nr(4), .started = 2});
        // The WezTerm row hangs the agent below this test, because the test itself listens on that
        // socket and WezTerm is used only for an agent that its listener started. The session
        // stays 250 in all rows.
        rig.proc.add(FakeProcess{.pid = agent, .name = "claude", .parent = c.way == Way::wezterm ? ::getpid() : 250,
                                 .tty_nr = pts_tty_nr(4), .started = 3, .env = env, .session = 250});
        auto r = inject_text_into_terminal("hello", "claude", rig.options);
        ASSERT_FALSE(r);
        auto lines = rig.log_lines();
        ASSERT_EQ(count_lines(lines, "notify-send"), 1);
        if (!c.text_out) {
            EXPECT_EQ(r.error().code(), kDictationCopied);
            EXPECT_EQ(r.error().text(), kNotInFront);
            // Nothing went out, so the user is told to paste. The three counts that follow cover
            // the text commands of all four ways, whichever of them this row took.
            EXPECT_EQ(count_lines(lines, kNotice), 1);
            EXPECT_EQ(count_containing(lines, "load-buffer"), 0);
            EXPECT_EQ(count_containing(lines, "send-text"), 0);
            EXPECT_EQ(count_containing(lines, "ctrl+shift+v"), 0);
        } else {
            // bash, in front once the agent stopped, has whatever the agent had not read.
            EXPECT_EQ(r.error().code(), kDictationNoReturn);
            // The reply names bash because that is the program in front once the agent has
            // stopped, and so the one that has any part of the line the agent had not read yet.
            EXPECT_EQ(r.error().text(), no_return_to("bash"));
            EXPECT_EQ(count_lines(lines, kNoReturnNotice), 1);
        }
        // Return never follows; the text went out once or not at all.
        EXPECT_EQ(count_containing(lines, "Enter"), 0);
        // These two checks cover tmux and the X window. kitty and WezTerm get Return as a "\r" in
        // a further send-text, so for them the proof is the single send-text counted below and the
        // input "hello" with no "\r" after it.
        EXPECT_EQ(count_lines(lines, "xdotool key --clearmodifiers Return"), 0);
        const char* text_key = c.way == Way::tmux ? "load-buffer" : c.way == Way::x_window ? "ctrl+shift+v" : "send-text";
        EXPECT_EQ(count_containing(lines, text_key), c.text_out ? 1 : 0);
        if (c.way == Way::kitty && c.text_out) {
            EXPECT_EQ(rig.tools.read("kitty.stdin"), "hello");
        }
        if (c.way == Way::wezterm && c.text_out) {
            EXPECT_EQ(rig.tools.read("wezterm.stdin"), "hello");
        }
    }
}

// tmux's own look in the command that sends the keys can withhold them too,
// and says why: before the text nothing is typed; before Return the line is
// out, and the reply says so.
TEST(AgentTerminal, KeysTmuxWithholdsAreNotCalledTyped) {
    struct Case {
        const char* what;
        // A refusal has the form withheld/pane/synchronized/modes/input off/mode name. In
        // "withheld/%7/0/1/0/copy-mode" the pane %7 exists, is not synchronized, is in one mode,
        // takes input, and that mode is copy-mode.
        std::string answer;        // to the text
        std::string enter_answer;  // to Return; empty: as to the text
        // The fourth field of the listing is 1 already. The text is then refused before tmux is
        // asked to load it, so the "typed" in that row's answer plays no part.
        bool synchronized_listed = false;
        std::string why;
    };
    const std::string synchronized =
        "Dictated text copied, not typed: tmux copies keys to every pane of this window; paste it with Ctrl+Shift+V";
    auto copied_because = [](const std::string& why) {
        return "Dictated text copied, not typed: " + why + "; paste it with Ctrl+Shift+V";
    };
    auto no_return_because = [](const std::string& why) {
        return "typed, but " + why + " before Return: the line may still be on the terminal; the text is also on the "
               "clipboard";
    };
    // The reason is read from the fields. With no pane id the pane has closed, and with every
    // field 0 on an existing pane what remains is that another program is in front. A mode name
    // that isn't known, as "My Mode!", is not repeated to the user; the reply says "one of its
    // modes". "withheld 0" lacks the fields and counts as no answer at all.
    const Case cases[] = {
        {"the window synchronized when listed", "typed", "", true, synchronized},
        {"the window synchronized since", "withheld/%7/1/0/0/", "", false, synchronized},
        {"another program in front since", "withheld/%7/0/0/0/", "", false, kNotInFront},
        {"the pane in copy mode", "withheld/%7/0/1/0/copy-mode", "", false,
         copied_because("tmux's pane is in copy mode")},
        {"the pane in choose-tree", "withheld/%7/0/1/0/tree-mode", "", false,
         copied_because("tmux's pane is in the session and window chooser (choose-tree)")},
        {"the pane in two modes, the top one unnamed", "withheld/%7/0/2/0/My Mode!", "", false,
         copied_because("tmux's pane is in one of its modes")},
        {"the pane's input off", "withheld/%7/0/0/1/", "", false, copied_because("tmux's pane does not take input")},
        {"the pane gone", "withheld//0/0/0/", "", false, copied_because("tmux's pane closed")},
        {"Return: another program in front since", "typed", "withheld/%7/0/0/0/", false, kNoReturn},
        {"Return: the window synchronized since", "typed", "withheld/%7/1/0/0/", false,
         no_return_because("tmux began copying keys to every pane of this window")},
        {"Return: the pane in copy mode since", "typed", "withheld/%7/0/1/0/copy-mode", false,
         no_return_because("tmux's pane went into copy mode")},
        {"Return: the pane's input off since", "typed", "withheld/%7/0/0/1/", false,
         no_return_because("tmux's pane stopped taking input")},
        {"Return: the pane gone since", "typed", "withheld//0/0/0/", false, no_return_because("tmux's pane closed")},
        {"an answer of another form", "withheld 0", "", false, "tmux did not take the text: tmux gave no answer"},
        {"no answer", "", "", false, "tmux did not take the text: tmux gave no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        const std::string tmux = agent_in_pane(rig);
        // Both panes show 1, since synchronize-panes is an option of the window and not of one
        // pane.
        if (c.synchronized_listed) rig.panes("/dev/pts/3 %1 150 1 bash\n/dev/pts/5 %7 200 1 claude\n");
        rig.tmux_answer(c.answer);
        // Without a separate answer Return would get the same one as the text, so this is set only
        // in the rows whose text goes through and whose Return is withheld.
        if (!c.enter_answer.empty()) rig.tmux_enter_answer(c.enter_answer);
        auto r = inject_text_into_terminal("echo typed-into-the-shell > marker", "claude", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.why);
        // An empty or malformed answer leaves unknown what tmux did. Those two rows are plain
        // failures: they expect no notice, and their code isn't compared with the two dictation
        // codes.
        const bool refused = c.answer.empty() || c.answer == "withheld 0";
        if (!refused) {
            EXPECT_EQ(r.error().code(), c.enter_answer.empty() ? kDictationCopied : kDictationNoReturn);
        }
        auto lines = rig.log_lines();
        // One load-buffer is logged even when tmux withholds the text, because loading, the look
        // and the paste are one command line. The log shows what tmux was asked, and the answer
        // alone says whether the text went in.
        EXPECT_EQ(count_containing(lines, "load-buffer"), c.synchronized_listed ? 0 : 1);
        // Likewise the word Enter is in the log when Return was withheld, being part of the
        // guarded command. It must be missing after the text was refused, where no second command
        // may follow.
        EXPECT_EQ(count_containing(lines, "Enter"), c.enter_answer.empty() ? 0 : 1);
        EXPECT_EQ(count_lines(lines, "notify-send"), refused ? 0 : 1);
        EXPECT_EQ(count_lines(lines, c.enter_answer.empty() ? kNotice : kNoReturnNotice), refused ? 0 : 1);
    }
}

// A terminal that fails to take Return once it took the text has the line
// all the same: the reply says it was typed without Return and where the
// text is, never that the injection failed.
TEST(AgentTerminal, AReturnRefusedAfterTheTextIsCalledTypedWithoutReturn) {
    struct Case {
        const char* what;
        bool kitty;
        std::string why;
    };
    // The terminal's own error is put into the reply, so the user sees why the line is waiting.
    // This differs from a refusal before the text, where the line can't be on the terminal.
    auto no_return = [](const std::string& refusal) {
        return "typed, but Return was not sent (" + refusal +
               "): the line may still be on the terminal; the text is also on the clipboard";
    };
    const Case cases[] = {
        {"tmux fails the command with Return", false, no_return("tmux did not take Return: server exited unexpectedly")},
        {"kitty fails the Return it was sent", true,
         no_return("kitty did not take Return: Timed out waiting for a response from kitty")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        if (c.kitty) {
            // The fake takes the text and fails just the call whose whole input is a carriage
            // return, with the message on its error output. The shell's $(...) strips final
            // newlines but not "\r", so the comparison works. The text is stored only after that
            // test, and the failed Return never gets into kitty.stdin.
            rig.tool_settings().kitty = rig.tools.script(
                "kitty", "echo \"kitty $*\" >> \"$LOG/seq.log\"\n"
                         "if [ \"$4\" = ls ]; then cat \"$LOG/kitty.ls\"; exit 0; fi\n"
                         "text=$(cat)\n"
                         "[ \"$text\" = \"$(printf '\\r')\" ] && { echo 'Timed out waiting for a response from kitty' >&2; exit 1; }\n"
                         "printf %s \"$text\" >> \"$LOG/kitty.stdin\"");
            rig.apply();
            rig.kitty_windows(R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":300}]}]}]}])");
            rig.proc.add(FakeProcess{.pid = 300, .name = "claude", .tty_nr = pts_tty_nr(2), .started = 5,
                                     .env = {{"KITTY_WINDOW_ID", "4"},
                                             {"KITTY_LISTEN_ON", "unix:" + rig.listening_socket("kitty-1")}}});
        } else {
            agent_in_pane(rig);
            rig.tmux_enter_fails("server exited unexpectedly");
        }
        auto r = inject_text_into_terminal("commit it", "claude", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationNoReturn);
        EXPECT_EQ(r.error().text(), c.why);
        // The terminal has the line without anything added: neither a "\r" nor a second copy from
        // a retry after the failure.
        EXPECT_EQ(c.kitty ? rig.tools.read("kitty.stdin") : rig.tools.read("tmux.text"), "commit it");
        EXPECT_EQ(count_lines(rig.log_lines(), kNoReturnNotice), 1);
    }
}

// An agent that hides its descriptors and environment (not dumpable, as
// codex's release builds are) is typed into through the shell that started
// it in its session, whose terminal variables and device are the agent's
// terminal's. Where no process of its session shows them, nothing is typed
// and the reply says the agent's terminal cannot be read; an agent that is a
// tmux pane's first process is told by its session and tty number alone.
TEST(AgentTerminal, AnAgentThatHidesItsDescriptorsIsTypedIntoThroughItsShell) {
    if (testing::ran_as_ordinary_account()) return;
    // first_process is also tmux, but with the agent as the program the pane was opened with. No
    // shell stands above it in the pane that could show the terminal in its place.
    enum class Way { tmux, first_process, kitty, wezterm };
    struct Case {
        const char* what;
        Way way;
        bool shell_shows;
        std::string result;  // empty: copied, not typed, as the agent's terminal cannot be read
    };
    // Every way but first_process comes in two rows that differ only in whether the shell can be
    // read. That shows the shell's environment to be what decides, since the agent itself is
    // hidden in all of them.
    const Case cases[] = {
        {"tmux, its shell showing them", Way::tmux, true, "tmux"},
        {"tmux, nothing showing them", Way::tmux, false, ""},
        {"tmux, the pane's first process", Way::first_process, false, "tmux"},
        {"kitty, its shell showing them", Way::kitty, true, "kitty"},
        {"kitty, nothing showing them", Way::kitty, false, ""},
        {"WezTerm, its shell showing them", Way::wezterm, true, "WezTerm"},
        {"WezTerm, nothing showing them", Way::wezterm, false, ""},
    };
    const std::string unreadable =
        copied("the agent's terminal cannot be read: codex (pid 300) hides its descriptors and environment from this "
               "account, and no process of its session above it shows them");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        Env env;
        // Stays plain "tmux" for the pane's first process: its environment is left empty, and it
        // is looked for on the default server. In the other tmux rows the socket in the shell's
        // TMUX adds the -S.
        std::string tmux = "tmux";
        if (c.way == Way::tmux) {
            const std::string socket = rig.tmux_socket();
            tmux += " -S " + socket;
            env = {{"TMUX", socket + ",99,0"}};
        } else if (c.way == Way::kitty) {
            env = {{"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:" + rig.listening_socket("kitty-1")}};
        } else if (c.way == Way::wezterm) {
            env = {{"WEZTERM_PANE", "3"}, {"WEZTERM_UNIX_SOCKET", rig.listening_socket("wezterm-gui-sock")}};
        }
        rig.kitty_windows(R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":300}]}]}]}])");
        rig.wezterm_panes(R"([{"pane_id":3,"tty_name":"/dev/pts/4"}])");
        // The terminal (tmux's server, or WezTerm's: this test), its shell and the agent.
        rig.proc.add(FakeProcess{.pid = 240, .name = "tmux: server", .started = 1});
        const bool first = c.way == Way::first_process;
        // The shell carries the same environment and terminal as the agent, as one that started it
        // would. When it is hidden too, nothing in the session shows them and the dictation has to
        // stay on the clipboard.
        if (!first)
            rig.proc.add(FakeProcess{.pid = 250, .name = "bash", .parent = c.way == Way::wezterm ? ::getpid() : 240,
                                     .tty_nr = pts_tty_nr(4), .started = 2, .env = env, .hidden = !c.shell_shows});
        // The environment is set here as well, although hidden, so a test that passes can't owe it
        // to the variables being absent. As the pane's first process the agent leads a session of
        // its own, 300, and otherwise it shares the shell's, 250.
        rig.proc.add(FakeProcess{.pid = 300, .name = "codex", .parent = first ? 240 : 250, .tty_nr = pts_tty_nr(4),
                                 .started = 3, .env = env, .session = first ? 300 : 250, .hidden = true});
        // The pid listed has to be the leader of the agent's session, 300 or 250. With the
        // descriptors hidden, that match and the tty number are what ties the first process to its
        // pane.
        if (c.way == Way::tmux || first) rig.panes(first ? "/dev/pts/4 %7 300 0 codex\n" : "/dev/pts/4 %7 250 0 codex\n");
        auto r = inject_text_into_terminal("commit it", "terminal", rig.options);
        auto lines = rig.log_lines();
        if (c.result.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), kDictationCopied);
            EXPECT_EQ(r.error().text(), unreadable);
            EXPECT_EQ(count_lines(lines, kNotice), 1);
            EXPECT_EQ(count_containing(lines, "load-buffer") + count_containing(lines, "send-text"), 0);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.result);
        if (c.way == Way::tmux || first) {
            EXPECT_EQ(rig.tools.read("tmux.text"), "commit it");
            // The space before load-buffer makes this check the server as well: the default
            // server's "tmux load-buffer" doesn't begin with "tmux -S <socket> load-buffer", nor
            // the other way round.
            EXPECT_EQ(count_lines(lines, tmux + " load-buffer"), 1) << "on the server the shell's TMUX names";
        } else {
            // Text and Return go in by separate calls and the rig appends both to one file, so
            // "commit it\r" shows that both arrived, and in this order.
            EXPECT_EQ(rig.tools.read(c.way == Way::kitty ? "kitty.stdin" : "wezterm.stdin"), "commit it\r");
        }
        EXPECT_EQ(count_lines(lines, "notify-send"), 0);
    }
}

// The pane closed after it was listed, and the agent went with it: the reply
// says the pane closed, before the text (nothing typed) or before Return. An
// agent gone from a pane still open is not in front.
TEST(AgentTerminal, APaneThatClosedIsSaidSo) {
    struct Case {
        const char* what;
        std::string when;  // the tmux command at which the agent ends
        bool closed;
        std::string why;
    };
    // The same loss of the agent is told in two ways. If the pane is gone too, the reply says it
    // closed. If it is still open, the agent counts as no longer in front, and after the text the
    // reply names bash, the shell left there.
    const Case cases[] = {
        {"closed as it was listed", "list-panes", true,
         "Dictated text copied, not typed: tmux's pane closed; paste it with Ctrl+Shift+V"},
        {"the agent gone as it was listed, the pane open", "list-panes", false, kNotInFront},
        {"closed as the text went out", "load-buffer", true,
         "typed, but tmux's pane closed before Return: the line may still be on the terminal; the text is also on "
         "the clipboard"},
        {"the agent gone as the text went out, the pane open", "load-buffer", false, no_return_to("bash")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        agent_in_pane(rig);
        // At that command tmux ends the agent (and the pane with it).
        rig.tool_settings().tmux = rig.tools.script(
            "tmux", "echo \"tmux $*\" >> \"$LOG/seq.log\"\n"
                    "case \"$*\" in *" + c.when + "*) rm -rf '" + (rig.proc.dir() / "210").string() + "'" +
                        (c.closed ? "; touch \"$LOG/pane-closed\"" : "") + " ;; esac\n"
                    "[ \"$1\" = -S ] && shift 2\n"
                    "case \"$1\" in\n"
                    "  list-panes) cat \"$LOG/panes\" ;;\n"
                    "  display-message) [ -e \"$LOG/pane-closed\" ] || echo \"$4\" ;;\n"
                    "  *) echo typed ;;\n"
                    "esac\nexit 0");
        // The script above removes the agent's folder under the fake /proc at the chosen command.
        // It drops "-S <socket>" so that the first argument is the tmux command. A display-message
        // then gets an argument echoed back while the pane is open and nothing once it has closed,
        // which is how a closed pane is told from an open one that lost its agent.
        rig.apply();
        auto r = inject_text_into_terminal("hello", "claude", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.why);
        const bool text_out = c.when == "load-buffer";
        EXPECT_EQ(r.error().code(), text_out ? kDictationNoReturn : kDictationCopied);
        auto lines = rig.log_lines();
        EXPECT_EQ(count_containing(lines, "load-buffer"), text_out ? 1 : 0);
        // The agent is looked at again before Return and is gone by then, so tmux isn't even
        // asked. This holds in the rows where the text went out as well.
        EXPECT_EQ(count_containing(lines, "Enter"), 0);
        EXPECT_EQ(count_lines(lines, text_out ? kNoReturnNotice : kNotice), 1);
    }
}

// A pane counts as the agent's only when the agent's session is the one the
// pane's first process leads and the pane's terminal is the device the agent
// holds open: a process whose terminal has the pane's number in another
// devpts instance (a container's, a sandbox's started from the pane's shell
// in a session of its own) gets nothing, and the pane's shell neither.
TEST(AgentTerminal, OnlyThePaneTheAgentRunsInGetsTheText) {
    struct Case {
        const char* what;
        int parent;
        int session;  // 0: its own
        std::uint64_t terminal_dev = 0;  // 0: this machine's devpts
        bool terminal_open = true;
        std::string why;  // empty: typed
    };
    // Two separate refusals: this one when the agent's session isn't led by the pane's first
    // process, the next one when the session fits but the device the agent holds open isn't the
    // pane's. The session is the reason given where it already fails.
    const std::string other_session = "tmux's pane %7 on /dev/pts/5 does not run the agent";
    const std::string other_device = "tmux's pane %7 on /dev/pts/5 is not the terminal the agent holds open";
    // Parentage decides nothing by itself. An agent whose parent is gone is typed into because its
    // session is still 200, while one directly below the pane's shell is refused because it leads
    // its own session. Device 40 in the sixth row stands for a devpts other than this machine's,
    // with the same tty number.
    const Case cases[] = {
        {"the pane's own process", 1, 0},
        {"started from the pane's shell", 200, 200},
        {"in the pane's session, its parent gone", 1, 200},
        {"below the pane's shell, in a session of its own", 200, 0, 0, true, other_session},
        {"outside the pane, on a terminal of the same number", 1, 0, 0, true, other_session},
        {"in the pane's session, on another devpts instance's terminal of that number", 200, 200, 40, true,
         other_device},
        {"in the pane's session, its terminal not open", 200, 200, 0, false, other_device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        const std::string socket = rig.tmux_socket();
        rig.proc.add(FakeProcess{.pid = 200, .name = "bash", .tty_nr = pts_tty_nr(5), .started = 20});
        rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .parent = c.parent, .tty_nr = pts_tty_nr(5), .started = 30,
                                 .env = {{"TMUX", socket + ",99,0"}}, .session = c.session,
                                 .terminal_dev = c.terminal_dev, .terminal_open = c.terminal_open});
        // Picked by the row's description, so renaming that row means changing it here too. The
        // pane then lists 210, the agent, as its first process; in all other rows it lists the
        // shell, 200.
        const std::string first = std::string(c.what) == "the pane's own process" ? "210" : "200";
        rig.panes("/dev/pts/5 %7 " + first + " 0 claude\n");
        auto r = inject_text_into_terminal("echo typed-into-the-shell > marker", "claude", rig.options);
        if (c.why.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(rig.tools.read("tmux.text"), "echo typed-into-the-shell > marker");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), copied(c.why));
        EXPECT_FALSE(rig.tools.exists("tmux.text"));
        EXPECT_EQ(count_lines(rig.log_lines(), kNotice), 1);
    }
}

// tmux's look sees the agent stop only as another name in front: the name
// listed is always part of it, escaped for tmux's format language. Where it
// can't be written there, or where it is also the name of a shell that takes
// the front when the agent stops, nothing is typed.
TEST(AgentTerminal, TheNameInFrontIsAlwaysInTmuxsLook) {
    struct Case {
        const char* what;
        std::string front;       // as tmux lists it
        std::string shell;       // the pane's first process (200)
        std::string middle;      // a process between it and the agent (205), if any
        // A process in the agent's group is stopped by the same Ctrl-Z and can't take the front
        // afterwards, so its name doesn't count among those behind. In a group of its own it is a
        // shell that could come to the front.
        bool middle_in_agents_group = false;
        bool agent_is_first = false;
        std::string look;  // the name as the look compares it; empty: not typed
        std::string why;
    };
    const std::string named_like_shell =
        "Dictated text copied, not typed: the program in front of tmux's pane has the name of the shell behind it, so "
        "tmux could not see the agent stop (start the agent directly in the pane, or with exec from its wrapper, to "
        "have it typed); paste it with Ctrl+Shift+V";
    const std::string unreadable =
        "Dictated text copied, not typed: the name of the program in front of tmux's pane cannot be written into "
        "tmux's look, so tmux could not see the agent stop; paste it with Ctrl+Shift+V";
    // Commas, closing braces and # get a # before them, because tmux's formats would read them:
    // "w,r}a#p" becomes "w#,r#}a##p", and an opening brace stays as it is. For the comparison with
    // the shell, "-bash" counts as bash and "/usr/bin/zsh" as zsh. Names that are empty, not ASCII
    // or hold "#[" are refused.
    const Case cases[] = {
        {"a plain name", "claude", "bash", "", false, false, "claude", ""},
        {"a name with , } and #", "w,r}a#p", "bash", "", false, false, "w#,r#}a##p", ""},
        {"a name with a format in it", "#{pane_id}", "bash", "", false, false, "##{pane_id#}", ""},
        {"started through a bash wrapper from bash", "bash", "bash", "", false, false, "", named_like_shell},
        {"a login shell's name", "bash", "-bash", "", false, false, "", named_like_shell},
        {"a shell's path", "zsh", "/usr/bin/zsh", "", false, false, "", named_like_shell},
        {"below a second shell of that name", "sh", "bash", "sh", false, false, "", named_like_shell},
        {"a wrapper of the agent's own group named like the shell above", "sh", "bash", "sh", true, false, "sh", ""},
        {"the pane's own first process, named like it", "claude", "claude", "", false, true, "claude", ""},
        {"a name tmux keeps as a style", "a#[b", "bash", "", false, false, "", unreadable},
        {"a name that is not ASCII", "caf\xc3", "bash", "", false, false, "", unreadable},
        {"no name", "", "bash", "", false, false, "", unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        const std::string socket = rig.tmux_socket();
        const std::string tmux = "tmux -S " + socket;
        const Env env = {{"TMUX", socket + ",99,0"}};
        if (c.agent_is_first) {
            // Here the pane's first process is the agent itself. No shell is behind it to take the
            // front, so having the same name as the pane's first process is no obstacle.
            rig.proc.add(FakeProcess{.pid = 200, .name = "claude", .argv0 = c.shell, .tty_nr = pts_tty_nr(5),
                                     .started = 20, .env = env});
        } else {
            // Named by its argv[0] alone, as tmux names it.
            rig.proc.add(FakeProcess{.pid = 200, .name = "shell", .argv0 = c.shell, .tty_nr = pts_tty_nr(5), .started = 20});
            int parent = 200;
            if (!c.middle.empty()) {
                // The middle process stands between shell and agent on the same terminal. Its
                // group is the point: 210 puts it with the agent, 205 makes it a job of its own
                // that stays behind when the agent stops.
                rig.proc.add(FakeProcess{.pid = 205, .name = c.middle, .parent = 200, .tty_nr = pts_tty_nr(5),
                                         .started = 25, .group = c.middle_in_agents_group ? 210 : 205, .session = 200});
                parent = 205;
            }
            rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .parent = parent, .tty_nr = pts_tty_nr(5), .started = 30,
                                     .env = env, .session = 200});
        }
        rig.panes("/dev/pts/5 %7 200 0 " + c.front + "\n");
        auto r = inject_text_into_terminal("hello", "claude", rig.options);
        auto lines = rig.log_lines();
        if (c.look.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), kDictationCopied);
            EXPECT_EQ(r.error().text(), c.why);
            EXPECT_EQ(count_containing(lines, "load-buffer"), 0);
            // The name is judged from the listing before any guarded command is built, so a
            // refused name never gets into a tmux format.
            EXPECT_EQ(count_containing(lines, "if-shell"), 0);
            EXPECT_EQ(count_lines(lines, kNotice), 1);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(count_lines(lines, "notify-send"), 0);
        // Both keys went out under a look that compares the name.
        const std::string compared = "#{==:#{pane_current_command}," + c.look + "}";
        // Twice, once for the text and once for Return. A count of one would mean that one of the
        // two keys went out under a look that doesn't compare the name.
        EXPECT_EQ(count_containing(lines, compared), 2);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(is_paste(lines[lines.size() - 2], tmux, "%7")) << lines[lines.size() - 2];
        EXPECT_TRUE(is_enter(lines.back(), tmux, "%7")) << lines.back();
    }
}

// The agent's TMUX is followed only to a socket that belongs to this user. When it names anything
// else, there is no fallback to the default server or to another terminal, where a pane with the
// same tty could belong to something else.
TEST(AgentTerminal, TheAgentsOwnTmuxServerIsUsedOnlyWhenItsSocketIsOurs) {
    {
        // tmux -L other: the default server knows nothing of it.
        InjectionRig rig;
        rig.wayland(false);
        const std::string socket = rig.tmux_socket("other");
        rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .tty_nr = pts_tty_nr(5), .started = 30,
                                 .env = {{"TMUX", socket + ",99,0"}}});
        rig.panes("/dev/pts/5 %2 210 0 claude\n");
        auto r = inject_text_into_terminal("hello", "claude", rig.options);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(is_enter(rig.log_lines().back(), "tmux -S " + socket, "%2")) << rig.log_lines().back();
        // The default server isn't asked as well. A pane of its own on /dev/pts/5 would be a
        // different terminal from the agent's in all but the number.
        EXPECT_EQ(count_lines(rig.log_lines(), "tmux list-panes"), 0);
    }
    for (const char* what : {"a plain file", "a relative name", "gone"}) {
        SCOPED_TRACE(what);
        InjectionRig rig;
        rig.wayland(false);
        // The value for "gone": a path in the rig's folder at which nothing is created. The two
        // branches below replace it for the other cases.
        std::string tmux_value = (rig.tools.dir() / "gone").string() + ",1,0";
        if (std::string_view(what) == "a plain file") {
            testing::write_file(rig.tools.dir() / "plain", "");
            tmux_value = (rig.tools.dir() / "plain").string() + ",1,0";
        } else if (std::string_view(what) == "a relative name") {
            tmux_value = "default,1,0";
        }
        // The kitty variables are there as a temptation. Inside tmux they would be those of the
        // window tmux was started from, so an unusable TMUX must not lead to them.
        rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .tty_nr = pts_tty_nr(5), .started = 30,
                                 .env = {{"TMUX", tmux_value}, {"KITTY_WINDOW_ID", "1"}, {"KITTY_LISTEN_ON", "unix:/k"}}});
        rig.panes("/dev/pts/5 %2 210 0 claude\n");
        auto r = inject_text_into_terminal("hello", "claude", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), copied("the agent's tmux server is not this user's"));
        // Although the rig has a matching pane to list, tmux isn't run at all: the socket is
        // checked before any command is given to it.
        EXPECT_EQ(count_lines(rig.log_lines(), "tmux"), 0);
        EXPECT_EQ(count_lines(rig.log_lines(), "kitty"), 0);
    }
}

TEST(AgentTerminal, ASocketOfAnotherOwnerInTheAgentsTmuxIsNotUsed) {
    // Changing a file's owner needs root, so this can't run under an ordinary account.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
    InjectionRig rig;
    rig.wayland(false);
    const std::string socket = rig.tmux_socket("theirs");
    // The socket has the place and form of a valid one and differs from it in the owner alone, so
    // the refusal below can come from nothing else.
    ASSERT_EQ(::chown(socket.c_str(), 4242, 4242), 0);
    rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .tty_nr = pts_tty_nr(5), .started = 30,
                             .env = {{"TMUX", socket + ",99,0"}}});
    rig.panes("/dev/pts/5 %2 210 0 claude\n");
    auto r = inject_text_into_terminal("hello", "claude", rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), copied("the agent's tmux server is not this user's"));
    EXPECT_EQ(count_lines(rig.log_lines(), "tmux"), 0);
}

// "{kitty}" and "{wez}" in a text stand for the sockets the rig listens on.
std::string with_sockets(std::string text, const std::string& kitty, const std::string& wez) {
    // The search goes on behind the inserted value, so a value that contained its own mark would
    // not be replaced again without end. A text without marks comes back unchanged.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{kitty}", kitty}, {"{wez}", wez}})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    return text;
}

TEST(AgentTerminal, KittyAndWezTermGetTheTextOnlyWhereTheyConfirmTheAgent) {
    // The listing holds pid 300, the agent added below, in window 4. Its twin kitty_other has the
    // same window with pid 299, so that the window's number fits and only the process inside it
    // tells them apart.
    const std::string kitty_hosts = R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":300}]}]}]}])";
    const std::string kitty_other = R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":299}]}]}]}])";
    const std::string wez_panes = R"([{"pane_id":3,"tty_name":"/dev/pts/2"}])";
    // The marks are filled in later, for each row, because the sockets' paths are not known until
    // that row's rig has made them.
    const Env kitty_ids = {{"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:{kitty}"}};
    const Env wez_ids = {{"WEZTERM_PANE", "3"}, {"WEZTERM_UNIX_SOCKET", "{wez}"}};
    const std::string kitty_ls = "kitty @ --to unix:{kitty} ls";
    // Expected twice where kitty is used: one call with the text on its input and one with Return.
    // The text itself is in neither command line.
    const std::string kitty_send = "kitty @ --to unix:{kitty} send-text --match id:4 --stdin";
    const std::string wez_list = "wezterm cli list --format json socket={wez}";
    const std::string wez_send = "wezterm cli send-text --pane-id 3 --no-paste socket={wez}";
    auto plus = [](Env a, const Env& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Env env;
        std::uint64_t tty_nr;
        std::string result;  // empty: copied, not typed
        // All kitty and WezTerm calls of the dictation, in order. An empty list therefore says
        // that neither program was run, and not just that nothing was typed.
        std::vector<std::string> calls;
        std::string input_file;
        std::string why;
        bool kitty_shows_agent = true;
        bool below_wezterm = true;  // the agent descends from WezTerm's server (this test)
        std::uint64_t terminal_dev = 0;  // of the terminal the agent holds open; 0: this machine's devpts
    };
    // The rows stop at different depths. A missing id, address or terminal, or a socket that
    // fails, ends with no call. A listing that doesn't confirm the agent ends after one call. Only
    // a confirmed window gets three: the listing, the text and Return.
    const Case cases[] = {
        {"kitty shows the agent in its window", kitty_ids, pts_tty_nr(2), "kitty",
         {kitty_ls, kitty_send, kitty_send}, "kitty.stdin", ""},
        {"kitty's window runs something else", kitty_ids, pts_tty_nr(2), "", {kitty_ls}, "",
         copied("kitty's window 4 does not run the agent"), false},
        {"kitty's socket has no listener", {kitty_ids[0], {"KITTY_LISTEN_ON", "unix:{kitty}-gone"}}, pts_tty_nr(2), "", {},
         "", copied("kitty's socket did not answer: No such file or directory")},
        {"WezTerm shows the pane on the agent's terminal", wez_ids, pts_tty_nr(2), "WezTerm",
         {wez_list, wez_send, wez_send}, "wezterm.stdin", ""},
        {"WezTerm's pane is on another terminal", wez_ids, pts_tty_nr(8), "", {wez_list}, "",
         copied("WezTerm's pane 3 is not the agent's terminal")},
        // Another process of this user listens there: WezTerm is not asked.
        {"the agent does not descend from the socket's listener", wez_ids, pts_tty_nr(2), "", {}, "",
         copied("the process listening on WezTerm's socket did not start the agent"), true, false},
        // The pane's number, in another devpts instance (a sandbox started
        // from the pane).
        {"the agent's terminal is of the pane's number on another device", wez_ids, pts_tty_nr(2), "", {wez_list}, "",
         copied("WezTerm's pane 3 on /dev/pts/2 is not the terminal the agent holds open"), true, true, 40},
        {"WezTerm's socket not named", {wez_ids[0]}, pts_tty_nr(2), "", {}, "",
         copied("WezTerm's socket is not named (WEZTERM_UNIX_SOCKET)")},
        // Started from kitty with no terminal of its own (setsid, a service):
        // the ids are its parent's, and nothing is asked or typed.
        {"no terminal, inherited ids", plus(kitty_ids, {wez_ids[0]}), 0, "", {}, "",
         copied("no tmux pane, kitty or WezTerm window runs the agent")},
        {"kitty without remote control", {kitty_ids[0]}, pts_tty_nr(2), "", {}, "",
         copied("kitty's remote control is off (set allow_remote_control and listen_on)")},
        {"kitty listening on TCP", {kitty_ids[0], {"KITTY_LISTEN_ON", "tcp:localhost:5000"}}, pts_tty_nr(2), "", {}, "",
         copied("kitty's remote control is off (set allow_remote_control and listen_on)")},
        {"a pane id that is not a number", {{"WEZTERM_PANE", "3; rm -rf ~"}}, pts_tty_nr(2), "", {}, "",
         copied("no tmux pane, kitty or WezTerm window runs the agent")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        const std::string kitty = rig.listening_socket("kitty-1");
        const std::string wez = rig.listening_socket("wezterm-gui-sock");
        rig.kitty_windows(c.kitty_shows_agent ? kitty_hosts : kitty_other);
        rig.wezterm_panes(wez_panes);
        Env env;
        for (const auto& [name, value] : c.env) env.emplace_back(name, with_sockets(value, kitty, wez));
        // This test listens on both sockets, so a child of it counts as started by WezTerm. Parent
        // 1 breaks that link and leaves everything else as in the row that is typed into.
        rig.proc.add(FakeProcess{.pid = 300, .name = "codex", .parent = c.below_wezterm ? ::getpid() : 1,
                                 .tty_nr = c.tty_nr, .started = 5, .env = env, .terminal_dev = c.terminal_dev});
        auto r = inject_text_into_terminal("commit it\nnow", "auto", rig.options);
        auto lines = rig.log_lines();
        std::vector<std::string> calls, expected;
        for (const auto& l : lines)
            if (l.rfind("kitty", 0) == 0 || l.rfind("wezterm", 0) == 0) calls.push_back(l);
        for (const auto& call : c.calls) expected.push_back(with_sockets(call, kitty, wez));
        EXPECT_EQ(calls, expected);
        if (!c.result.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, c.result);
            // The line break inside the text became a space, because a terminal would take it as
            // Return and send "commit it" by itself. The one "\r" at the end is the Return sent on
            // purpose.
            EXPECT_EQ(rig.tools.read(c.input_file), "commit it now\r");
            EXPECT_EQ(count_lines(lines, "notify-send"), 0);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.why);
            EXPECT_EQ(count_lines(lines, kNotice), 1);
            EXPECT_FALSE(rig.tools.exists("kitty.stdin"));
            EXPECT_FALSE(rig.tools.exists("wezterm.stdin"));
        }
    }
}

// A socket the agent's environment names may be another account's: kitty @
// and wezterm cli are never run against it, even where its file is ours.
TEST(AgentTerminal, ATerminalSocketListeningAsAnotherUserIsNotUsed) {
    struct Case {
        const char* what;
        bool kitty;
        std::string address;  // "{dir}": the rig's folder; "@": abstract
    };
    // The process id keeps the name from clashing with another run of this test. An abstract name
    // has no file whose owner could be checked, so the account has to come from the listener
    // itself.
    const std::string abstract = "@vantrel-test-" + std::to_string(::getpid()) + "-kitty";
    const Case cases[] = {
        {"kitty, a socket file of ours", true, "{dir}/kitty-theirs"},
        {"kitty, an abstract name", true, abstract},
        {"WezTerm, a socket file of ours", false, "{dir}/wezterm-theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        std::string address = c.address;
        // Cuts the five characters of "{dir}" and puts the rig's folder in their place. The
        // abstract name has no such mark and passes unchanged.
        if (address.starts_with("{dir}")) address = rig.tools.dir().string() + address.substr(5);
        auto theirs = testing::listen_as_other_account(address);
        if (!theirs.skip.empty()) GTEST_SKIP() << theirs.skip;
        // The descriptor is kept open until after the dictation. With the listener closed earlier
        // the connection would fail, and the reply would be about a socket that does not answer
        // and not about its owner.
        ASSERT_GE(theirs.fd, 0);
        rig.kitty_windows(R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":300}]}]}]}])");
        rig.wezterm_panes(R"([{"pane_id":3,"tty_name":"/dev/pts/2"}])");
        std::vector<std::pair<std::string, std::string>> env;
        if (c.kitty) env = {{"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:" + address}};
        else env = {{"WEZTERM_PANE", "3"}, {"WEZTERM_UNIX_SOCKET", address}};
        // The agent descends from this test, as in the rows that WezTerm accepts elsewhere, and
        // the listings would confirm it. The account of the listener is what remains to refuse it.
        rig.proc.add(FakeProcess{.pid = 300, .name = "codex", .parent = ::getpid(), .tty_nr = pts_tty_nr(2), .started = 5,
                                 .env = env});
        auto r = inject_text_into_terminal("commit it", "auto", rig.options);
        ::close(theirs.fd);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), copied(std::string(c.kitty ? "kitty" : "WezTerm") + "'s socket is not this user's"));
        auto lines = rig.log_lines();
        EXPECT_EQ(count_lines(lines, "kitty"), 0);
        EXPECT_EQ(count_lines(lines, "wezterm"), 0);
        EXPECT_EQ(count_lines(lines, kNotice), 1);
    }
}

TEST(AgentTerminal, IdsInheritedInsideTmuxAreNeverUsed) {
    InjectionRig rig;
    rig.wayland(false);
    const std::string socket = rig.tmux_socket();
    // kitty would confirm the agent if asked, since its window 4 lists pid 300. The test rests on
    // that: what holds kitty back is the TMUX in the agent's environment, not a window that
    // doesn't fit.
    rig.kitty_windows(R"([{"tabs":[{"windows":[{"id":4,"foreground_processes":[{"pid":300}]}]}]}])");
    rig.proc.add(FakeProcess{.pid = 300, .name = "codex", .tty_nr = pts_tty_nr(2), .started = 5,
                             .env = {{"TMUX", socket + ",99,0"}, {"KITTY_WINDOW_ID", "4"}, {"KITTY_LISTEN_ON", "unix:/k"}}});
    // The one pane listed is on /dev/pts/9 and the agent on /dev/pts/2, so tmux can't be used
    // either, and the dictation ends on the clipboard.
    rig.panes("/dev/pts/9 %1 100 0 bash\n");
    auto r = inject_text_into_terminal("commit it", "auto", rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), copied("no tmux pane, kitty or WezTerm window runs the agent"));
    EXPECT_EQ(count_lines(rig.log_lines(), "kitty"), 0);
}

TEST(AgentTerminal, WithNoAddressableTerminalTheTextIsCopiedWithANoticeAndNothingStarts) {
    struct Case {
        const char* what;
        Session session;
        std::string target;
        bool agent;
        std::string why;
        // Searches are counted for one dictation and doubled below for the two. A row with 0 shows
        // that without an agent or a named editor no window is even looked for.
        long window_searches;  // per dictation
    };
    const Case cases[] = {
        {"no agent, no Xwayland", Session::wayland, "auto", false, "no claude, codex or antigravity process runs", 0},
        {"claude in a native terminal", Session::xwayland, "claude", true,
         "no tmux pane, kitty or WezTerm window runs the agent", 2},
        {"GNOME Terminal (native) runs", Session::xwayland, "auto", false, "no claude, codex or antigravity process runs", 0},
        {"an editor that has no window", Session::xwayland, "code", false,
         "no claude, codex or antigravity process runs; no X window of Visual Studio Code", 1},
        // A terminal emulator on X11 is never started or pasted into by its class.
        {"a terminal named, no agent", Session::x11, "terminal", false, "no claude, codex or antigravity process runs", 0},
        {"Ghostty named, claude without a window", Session::x11, "ghostty", true,
         "no tmux pane, kitty or WezTerm window runs the agent", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        enter(rig, c.session);
        // Terminal windows are there, and still not pasted into; the editor has none.
        if (c.target != "code") rig.window_open();
        rig.proc.add(200, "gnome-terminal-server", "/usr/libexec/gnome-terminal-server");
        // The agent has a terminal but no TMUX, kitty or WezTerm variables, as in a terminal
        // emulator that offers no way to address its windows.
        if (c.agent) rig.proc.add(FakeProcess{.pid = 210, .name = "claude", .parent = 200, .tty_nr = pts_tty_nr(1)});
        // Two dictations: each copied with one notice, and no terminal started.
        for (const char* text : {"first", "second"}) {
            auto r = inject_text_into_terminal(text, c.target, rig.options);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), kDictationCopied);
            EXPECT_EQ(r.error().text(), copied(c.why));
            // Compared within the loop, so the second dictation has to replace the first on the
            // clipboard and not be dropped or added to it.
            EXPECT_EQ(rig.tools.read(c.session == Session::x11 ? "xclip.stdin" : "wl-copy.stdin"), text);
        }
        auto lines = rig.log_lines();
        EXPECT_EQ(count_lines(lines, kNotice), 2);
        // Together with the count before it, this shows that each dictation gave one notice and
        // that no notice of another kind was sent.
        EXPECT_EQ(count_lines(lines, "notify-send"), 2);
        EXPECT_EQ(count_lines(lines, "started"), 0);
        EXPECT_EQ(count_lines(lines, "xdotool key"), 0);
        EXPECT_EQ(count_lines(lines, "xdotool windowactivate"), 0);
        EXPECT_EQ(count_lines(lines, "xdotool search"), 2 * c.window_searches);
    }
}

TEST(AgentTerminal, TheAgentsTerminalWindowIsPastedIntoWhenItIsTheOnlyOne) {
    struct Case {
        const char* what;
        Session session;
        std::string target;
        int window_pid;  // 0: no X window of its terminal
        int windows;
        char state;
        std::string result;  // empty: copied with a notice
        std::string why;
    };
    // The window may belong to the agent itself, 300, or to a process above it, 240. The name in
    // the result follows the target, so "warp" gives "Warp" although the window is found through
    // the agent's processes. Two windows of one process are refused, because the agent could be in
    // either.
    const Case cases[] = {
        {"xterm on X11", Session::x11, "claude", 240, 1, 'S', "Terminal", ""},
        {"xterm under Xwayland", Session::xwayland, "claude", 240, 1, 'S', "Terminal", ""},
        {"its own window (a terminal of one process)", Session::x11, "claude", 300, 1, 'S', "Terminal", ""},
        {"the terminal named on X11", Session::x11, "terminal", 240, 1, 'S', "Terminal", ""},
        {"Warp named on X11", Session::x11, "warp", 240, 1, 'S', "Warp", ""},
        {"no X window on X11", Session::x11, "claude", 0, 0, 'S', "",
         copied("no tmux pane, kitty or WezTerm window runs the agent")},
        // A terminal server or an editor with several windows: any could be in front.
        {"two windows of one terminal server", Session::x11, "claude", 240, 2, 'S', "",
         copied("no tmux pane, kitty or WezTerm window runs the agent; the agent's terminal has 2 windows")},
        {"the agent stopped", Session::x11, "claude", 240, 1, 'T', "", kNotInFront},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        enter(rig, c.session);
        rig.window_open();  // windows of other terminals are never chosen for the agent
        rig.proc.add(FakeProcess{.pid = 240, .name = "xterm", .started = 1});
        rig.proc.add(FakeProcess{.pid = 250, .name = "bash", .parent = 240, .tty_nr = pts_tty_nr(4), .started = 2});
        rig.proc.add(FakeProcess{.pid = 300, .name = "claude", .parent = 250, .tty_nr = pts_tty_nr(4), .started = 3,
                                 .state = c.state});
        if (c.window_pid) rig.window_of(c.window_pid, c.windows);
        auto r = inject_text_into_terminal("hello\nthere", c.target, rig.options);
        auto lines = rig.log_lines();
        // Searching by class would find any terminal of that kind, including the other windows
        // opened in this rig. The window has to be found by the pid of the agent or of a process
        // above it.
        EXPECT_EQ(count_lines(lines, "xdotool search --onlyvisible --class"), 0);
        EXPECT_EQ(count_lines(lines, "started"), 0);
        if (c.result.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.why);
            EXPECT_EQ(count_lines(lines, "xdotool key"), 0);
            EXPECT_EQ(count_lines(lines, "xdotool windowactivate"), 0);
            EXPECT_EQ(count_lines(lines, kNotice), 1);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.result);
        std::vector<std::string> keys;
        for (const auto& l : lines)
            if (l.rfind("xdotool", 0) == 0) keys.push_back(l);
        ASSERT_GE(keys.size(), 4u);
        // The last four xdotool calls are compared in order: find the window, bring it to the
        // front and wait for that, paste, Return. Without --sync the paste keys could reach the
        // window that was in front before. Earlier calls are allowed, as searches for processes
        // without a window come first.
        EXPECT_EQ(keys[keys.size() - 4], "xdotool search --onlyvisible --pid " + std::to_string(c.window_pid));
        EXPECT_EQ(keys[keys.size() - 3], "xdotool windowactivate --sync 41943050");
        EXPECT_EQ(keys[keys.size() - 2], "xdotool key --clearmodifiers ctrl+shift+v");
        EXPECT_EQ(keys.back(), "xdotool key --clearmodifiers Return");
        // The line replaced the dictated text on the clipboard for the paste.
        EXPECT_EQ(rig.tools.read(c.session == Session::x11 ? "xclip.stdin" : "wl-copy.stdin"), "hello there");
        EXPECT_EQ(count_lines(lines, "notify-send"), 0);
    }
}

// Four agents are tried from the newest start to the oldest. The one at 600 has a pane but is
// stopped, the one at 500 has no pane, and the one at 300 fits, so %2 gets the text and the agent
// started at 100 is passed over.
TEST(AgentTerminal, TheNewestAgentWithAnAddressableTerminalIsChosen) {
    InjectionRig rig;
    rig.wayland(false);
    rig.proc.add(FakeProcess{.pid = 400, .name = "claude", .tty_nr = pts_tty_nr(1), .started = 100});
    rig.proc.add(FakeProcess{.pid = 401, .name = "claude", .tty_nr = pts_tty_nr(2), .started = 300});
    rig.proc.add(FakeProcess{.pid = 402, .name = "claude", .tty_nr = pts_tty_nr(9), .started = 500});  // no pane
    rig.proc.add(FakeProcess{.pid = 403, .name = "claude", .tty_nr = pts_tty_nr(3), .started = 600, .state = 'T'});
    rig.panes("/dev/pts/1 %1 400 0 claude\n/dev/pts/2 %2 401 0 claude\n/dev/pts/3 %3 403 0 claude\n");
    auto r = inject_text_into_terminal("hello", "claude", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    auto lines = rig.log_lines();
    // Listed once for all agents.
    EXPECT_EQ(count_lines(lines, "tmux " + kListPanes), 1);
    // No agent here has a TMUX variable, so the expected command is for the default server,
    // without -S.
    EXPECT_TRUE(is_enter(lines.back(), "tmux", "%2")) << lines.back();
}

TEST(AgentTerminal, ARefusingTerminalIsAFailureThatNamesIt) {
    InjectionRig rig;
    rig.wayland(false);
    // Gives the agent a socket, so tmux is called as "tmux -S <socket> <command>", and the script
    // below finds the command in its third argument.
    agent_in_pane(rig);
    rig.tool_settings().tmux = rig.tools.script(
        "tmux", "case \"$3\" in list-panes) echo '/dev/pts/5 %7 200 0 claude' ;; *) echo \"can't find pane: %7\" >&2; exit 1 ;; esac");
    rig.apply();
    auto r = inject_text_into_terminal("hello", "auto", rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "tmux did not take the text: can't find pane: %7");
    // A terminal that was picked and then refused the text is a failure with the tool's own
    // message. The notice belongs to the planned ways out, copied or typed without Return, so none
    // is sent.
    EXPECT_EQ(count_lines(rig.log_lines(), "notify-send"), 0);
}

TEST(AgentTerminal, ARequestGivenUpTypesNothing) {
    struct Case {
        const char* what;
        bool from_start;
    };
    for (const Case c : {Case{"before it began", true}, Case{"while its pane was looked up", false}}) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        rig.wayland(false);
        agent_in_pane(rig);
        // The fake tmux leaves a mark when it lists the panes; the request is
        // given up from then on.
        rig.tool_settings().tmux = rig.tools.script(
            "tmux", "echo \"tmux $*\" >> \"$LOG/seq.log\"\n"
                    "case \"$*\" in *list-panes*) touch \"$LOG/given-up\"; cat \"$LOG/panes\" ;; esac\nexit 0");
        rig.apply();
        const auto mark = rig.tools.dir() / "given-up";
        // Asked anew each time, so the answer turns true in the middle of the dictation, once the
        // fake tmux has made its mark. The lambda refers to the mark and the row, and both outlive
        // the call below.
        rig.options.abandoned = [&] { return c.from_start || std::filesystem::exists(mark); };
        auto r = inject_text_into_terminal("hello", "auto", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationAbandoned);
        auto lines = rig.log_lines();
        EXPECT_EQ(count_containing(lines, "load-buffer"), 0);
        EXPECT_EQ(count_containing(lines, "send-keys"), 0);
        EXPECT_EQ(count_lines(lines, "notify-send"), 0);
        // The text is put on the clipboard before the panes are listed. A request given up by then
        // has copied once, while one given up from the start leaves the clipboard as it was.
        EXPECT_EQ(count_lines(lines, "wl-copy"), c.from_start ? 0 : 1);
    }
}

TEST(AgentTerminal, OnX11AStartedEditorIsNotStartedAgainWithinAMinute) {
    InjectionRig rig;
    rig.tools.script("code", "echo 'started code' >> \"$LOG/seq.log\"");  // never shows a window
    // Each start waits for a window that won't come, so this wait is kept short. It runs on the
    // real clock and would otherwise hold up every step that starts the editor.
    rig.options.window_wait = std::chrono::milliseconds(50);
    // The rule's clock is the test's; the window wait runs on the real one.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    rig.options.now = [&] { return now; };
    const std::string no_window =
        "AppleScript injection into Code failed (check Accessibility permission): no window of Visual Studio Code appeared";
    const std::string too_soon =
        "AppleScript injection into Code failed (check Accessibility permission): no window of Visual Studio Code: code "
        "was started less than a minute ago; open its window";
    struct Step {
        std::chrono::seconds after;  // since the last start
        bool starts;
    };
    // Traced on the test's clock: the start at 0 counts, 59 seconds later is too soon, and 61
    // seconds after that same start the editor is started again. One second after the second start
    // is too soon again. A refused attempt does not restart the minute, or the third step would
    // fail.
    const Step steps[] = {{std::chrono::seconds(0), true}, {std::chrono::seconds(59), false}, {std::chrono::seconds(61), true},
                          {std::chrono::seconds(1), false}};
    auto last_start = now;
    int starts = 0;
    for (const auto& step : steps) {
        // Measured from the last start and not from the step before, so the third step is 61
        // seconds after the first start and just 2 seconds after the refused attempt.
        now = last_start + step.after;
        auto r = inject_text_into_terminal("hello", "code", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), step.starts ? no_window : too_soon) << step.after.count();
        if (step.starts) {
            last_start = now;
            ++starts;
        }
    }
    // Each start is detached: its line may come a little later.
    EXPECT_TRUE(testing::eventually([&] { return count_lines(rig.log_lines(), "started code") == starts; }));
    EXPECT_EQ(count_lines(rig.log_lines(), "started code"), 2);
}

}  // namespace
}  // namespace vantrel::lan_realtime
