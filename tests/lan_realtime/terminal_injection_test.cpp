#include "lan_realtime/terminal_injection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "injection_rig.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "platform/terminal_apps.hpp"
#include "support/temp_home.hpp"

namespace vantrel::lan_realtime {
namespace {

using testing::InjectionRig;

// The whole search as it appears in the log. The pattern is anchored at both ends, so a window
// class that merely contains "Code" does not match.
const std::string kCodeSearch = "xdotool search --onlyvisible --class ^(Code|code-oss|VSCodium)$";
// The number is the window id that the search answers with. With --sync xdotool waits for the
// window to become active before it returns, so the keys sent next do not go to the window that
// was in front before.
const std::string kRaiseFirst = "xdotool windowactivate --sync 52428801";

// Target names are trimmed and matched without regard to case, and a name the table lacks means
// detection instead of an error. Inner spaces are not folded: "visual  studio code" with two
// spaces gives "auto", while "code\n" loses its line end and gives "Code".
TEST(TerminalTargets, NamesMapToApplicationsAndEverythingElseDetects) {
    const std::pair<std::string, std::string> cases[] = {
        {"code", "Code"}, {" VS Code ", "Code"}, {"VSCODE", "Code"}, {"Visual Studio Code", "Code"},
        {"warp", "Warp"}, {"stable", "Warp"}, {"WarpTerminal", "Warp"}, {"iterm", "iTerm2"},
        {"iTerm2", "iTerm2"}, {"iterm.app", "iTerm2"}, {"ghostty", "Ghostty"}, {"Cursor", "Cursor"},
        {"claude", "Claude"}, {"Claude.app", "Claude"}, {" Terminal ", "Terminal"}, {"terminal.app", "Terminal"},
        {"antigravity", "Antigravity"}, {"", "auto"}, {"auto", "auto"}, {"konsole", "auto"},
        {"visual  studio code", "auto"}, {"code\n", "Code"},
    };
    for (const auto& [target, app] : cases) EXPECT_EQ(terminal_target_app(target), app) << target;
}

TEST(TerminalTargets, ProcessAndActivationNames) {
    using V = std::vector<std::string>;
    // Unlike target names, these keys are case-sensitive: "Code" gives two process names and
    // "code" gives none. Either name of a pair leads to the same list, as with "stable" and
    // "Warp", so a detected process name can be looked up again.
    const std::pair<std::string, V> processes[] = {
        {"Warp", {"stable", "Warp"}},    {"stable", {"stable", "Warp"}}, {"Code", {"Code", "Visual Studio Code"}},
        {"iTerm", {"iTerm2", "iTerm"}}, {"iTerm2", {"iTerm2", "iTerm"}}, {"Cursor", {"Cursor"}},
        {"Claude", {"Claude"}},         {"Ghostty", {"Ghostty"}},       {"Terminal", {"Terminal"}},
        {"Antigravity", {"Antigravity"}}, {"firefox", {}},              {"code", {}},
    };
    for (const auto& [app, names] : processes) EXPECT_EQ(terminal_app_process_names(app), names) << app;
    // The name used to activate can differ from both the application's and the process's name:
    // "Code" becomes "Visual Studio Code", and the process "stable" becomes "Warp". "Cursor" comes
    // back unchanged.
    const std::pair<std::string, std::string> activation[] = {
        {"stable", "Warp"}, {"iTerm2", "iTerm"}, {"Code", "Visual Studio Code"},
        {"Warp", "Warp"},   {"iTerm", "iTerm"},  {"Cursor", "Cursor"},
    };
    for (const auto& [app, name] : activation) EXPECT_EQ(terminal_activation_name(app), name) << app;
}

// A known application in front wins over everything. Without one, the remembered application is
// taken if it runs, then another known one that runs. The remembered one is used even when it is
// not running, provided no other known one is; "Terminal" is the last resort.
TEST(TerminalDetection, ChoosesFrontThenRememberedThenRunningThenTerminal) {
    struct Case {
        std::optional<std::string> front;
        std::vector<std::string> running;
        std::string remembered;
        std::string chosen;
    };
    // In the fourth case "Code" is remembered but just Cursor runs, so Cursor is chosen. In the
    // fifth nothing runs, and the same memory gives "Code".
    const Case cases[] = {
        {"Ghostty", {"Cursor"}, "Code", "Ghostty"},
        {std::nullopt, {"Terminal", "Cursor"}, "", "Cursor"},         // table order, not process order
        {std::nullopt, {"Cursor", "Code"}, "Code", "Code"},           // remembered and running
        {std::nullopt, {"Cursor"}, "Code", "Cursor"},                 // remembered but not running
        {std::nullopt, {}, "Code", "Code"},                           // nothing known runs
        {std::nullopt, {"stable"}, "stable", "stable"},
        {std::nullopt, {"cursor"}, "", "Cursor"},                     // ASCII case ignored
        {std::nullopt, {}, "", "Terminal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_terminal_app(TerminalDetection{c.front, c.running}, c.remembered), c.chosen)
            << c.remembered << " / " << (c.front ? *c.front : "-");
}

TEST(TerminalInjection, BlankTextFailsBeforeAnyTool) {
    InjectionRig rig;
    auto r = inject_text_into_terminal(" \n\t ", "auto", rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Cannot inject or paste empty voice text");
    // An empty log shows that the text was rejected before the clipboard was touched, so whatever
    // the user had copied is still there.
    EXPECT_EQ(rig.log(), "");
}

TEST(TerminalInjection, VsCodeWithoutWindowIsStartedThenPastedWithCtrlVAndReturn) {
    InjectionRig rig;
    auto r = inject_text_into_terminal("  fix the build  ", " VS Code ", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "Code");
    // The program starts detached, so the searches while its window comes
    // may be one or more.
    auto lines = rig.log_lines();
    std::vector<std::string> seen;
    for (const auto& line : lines)
        if (line != "started code" && (seen.empty() || line != kCodeSearch || seen.back() != kCodeSearch))
            seen.push_back(line);
    const std::vector<std::string> expected = {
        "xclip -selection clipboard -i",
        "clip fix the build",
        kCodeSearch,
        kRaiseFirst,
        "xdotool key --clearmodifiers ctrl+v",
        "xdotool key --clearmodifiers Return",
    };
    EXPECT_EQ(seen, expected);
    // The position of the start is checked apart from the sequence above, because the detached
    // program writes its line at a moment that varies between runs.
    auto started = std::find(lines.begin(), lines.end(), "started code");
    ASSERT_NE(started, lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "started code"), 1);
    // The last four lines are search, raise, paste and Return, so this is the search that found
    // the window. In a log of eight lines it has index 4, and the start must have an index below
    // that.
    EXPECT_EQ(*(lines.end() - 4), kCodeSearch);
    EXPECT_LT(started - lines.begin(), static_cast<std::ptrdiff_t>(lines.size()) - 4);
    EXPECT_EQ(lines[2], kCodeSearch);  // looked for a window before starting one
}

// With several windows of the editor open, any of them could be the one
// raised: the text waits on the clipboard as dictated and no key is sent.
TEST(TerminalInjection, AnEditorIsPastedIntoOnlyWhenExactlyOneOfItsWindowsIsOpen) {
    struct Case {
        const char* what;
        bool xwayland;
        int open;     // visible windows of the editor before the dictation
        int started;  // windows the editor shows once started
        std::string why;  // empty: pasted into the one window
        bool refused = false;  // the window would not come to the front
    };
    // The number of windows shown after a start matters just in the third case, where none is open
    // beforehand. The Xwayland refusals also say that no agent runs, whereas the X11 ones give the
    // window count alone.
    const Case cases[] = {
        {"one window on X11", false, 1, 1, ""},
        {"two windows on X11", false, 2, 1, "2 windows of Visual Studio Code are open"},
        {"none on X11, started, two show", false, 0, 2, "2 windows of Visual Studio Code are open"},
        {"one X window under Xwayland", true, 1, 1, ""},
        {"two X windows under Xwayland", true, 2, 1,
         "no claude, codex or antigravity process runs; 2 windows of Visual Studio Code are open"},
        {"one X window under Xwayland that stays behind", true, 1, 1,
         "no claude, codex or antigravity process runs; the X window of Visual Studio Code did not come to the front",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectionRig rig;
        if (c.xwayland) rig.wayland(true);
        if (c.open > 0) rig.window_open(c.open);
        if (c.refused) rig.refuse_activation();
        rig.program_shows("code", c.started);
        // The line break in the text tells the two clipboard forms apart: "fix it now" is the line
        // prepared for a paste, "fix it\nnow" the dictation as it was spoken.
        auto r = inject_text_into_terminal("fix it\nnow", "code", rig.options);
        // The session decides the clipboard tool: wl-copy under Wayland, even though the editor's
        // window is an X one, and xclip on X11.
        const std::string clipboard = rig.tools.read(c.xwayland ? "wl-copy.stdin" : "xclip.stdin");
        auto lines = rig.log_lines();
        std::vector<std::string> xdotool;
        for (const auto& l : lines)
            if (l.rfind("xdotool", 0) == 0) xdotool.push_back(l);
        // The editor is started once when it has no window and not at all otherwise. Two open
        // windows are a reason to refuse, not to open a third.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "started code"), c.open == 0 ? 1 : 0);
        if (c.why.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, "Code");
            const std::vector<std::string> expected = {kCodeSearch, kRaiseFirst, "xdotool key --clearmodifiers ctrl+v",
                                                       "xdotool key --clearmodifiers Return"};
            // A window that was already open is found by the first search, so the sequence can be
            // compared without folding repeats.
            EXPECT_EQ(xdotool, expected);
            EXPECT_EQ(clipboard, "fix it now");
            EXPECT_EQ(rig.log().find("notify-send"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), kDictationCopied);
        EXPECT_EQ(r.error().text(), "Dictated text copied, not typed: no terminal of the agent can be reached (" +
                                        c.why + "); paste it with Ctrl+Shift+V");
        EXPECT_EQ(clipboard, "fix it\nnow");
        // Needed before the checks below: back() and end() - 1 are undefined on an empty vector.
        ASSERT_FALSE(xdotool.empty());
        if (c.refused) {
            EXPECT_EQ(xdotool.back(), kRaiseFirst);
        }
        // Apart from the refused raise at the end, xdotool was used for searches alone. That rules
        // out a paste or a Return sent to a window that was not certain to be the right one.
        EXPECT_TRUE(std::all_of(xdotool.begin(), xdotool.end() - (c.refused ? 1 : 0),
                                [](const std::string& l) { return l == kCodeSearch; }));
        EXPECT_EQ(lines.back(), "notify-send -- Dictated text copied: paste it with Ctrl+Shift+V");
    }
}

// Detection tries the class of the front window, then the process that owns it, then the running
// processes. An editor is pasted into, while a terminal emulator in which no agent runs gets
// nothing typed and the text stays on the clipboard.
TEST(TerminalInjection, AutoDetectsTheApplicationInFront) {
    struct Case {
        const char* what;
        std::string instance, cls;
        int pid;
        std::vector<std::pair<int, std::pair<std::string, std::string>>> procs;  // pid, comm, argv0
        std::string result;  // empty: a terminal emulator with no agent, copied with a notice
        // What is remembered after the injection. An application found in front is stored, even
        // when the text was just copied (Warp, stored as "stable"). One found merely because it
        // runs is not: the second case pastes into Cursor and leaves the memory empty.
        std::string remembered;
    };
    // The kernel cuts a process name to 15 bytes, so "gnome-terminal-server" shows as
    // "gnome-terminal-" and its full name has to come from the first argument.
    const Case cases[] = {
        {"Warp in front", "dev.warp.Warp", "dev.warp.Warp", 0, {}, "", "stable"},
        {"browser in front, Cursor and GNOME Terminal run", "Navigator", "firefox", 0,
         {{100, {"cursor", ""}}, {200, {"gnome-terminal-server", "/usr/libexec/gnome-terminal-server"}}}, "Cursor", ""},
        {"an unknown class, the window's process is Cursor", "Navigator", "firefox", 300,
         {{300, {"cursor", "/opt/cursor/cursor"}}}, "Cursor", "Cursor"},
        {"nothing known", "Navigator", "firefox", 0, {{400, {"bash", "/bin/bash"}}}, "", ""},
        {"GNOME Terminal runs (comm cut at 15 bytes)", "Navigator", "firefox", 0,
         {{500, {"gnome-terminal-server", "/usr/libexec/gnome-terminal-server"}}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case matters here: the first case leaves "stable" remembered, and the
        // second expects an empty memory.
        InjectionRig rig;
        rig.window_open();
        rig.front(c.instance, c.cls, c.pid);
        for (const auto& [pid, names] : c.procs) rig.proc.add(pid, names.first, names.second);
        auto r = inject_text_into_terminal("hello", "auto", rig.options);
        EXPECT_EQ(platform::last_terminal_app(), c.remembered);
        auto lines = rig.log_lines();
        // Guards the index size() - 2 used below for the paste line.
        ASSERT_GE(lines.size(), 2u);
        if (c.result.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), kDictationCopied);
            EXPECT_EQ(lines.back(), "notify-send -- Dictated text copied: paste it with Ctrl+Shift+V");
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.result);
        EXPECT_EQ(lines[lines.size() - 2], "xdotool key --clearmodifiers ctrl+v");
        EXPECT_EQ(lines.back(), "xdotool key --clearmodifiers Return");
    }
}

// Callers see a fixed text for each kind of failure, with the tool's own stderr at its end. The
// wording names AppleScript and osascript although xdotool is what fails here.
TEST(TerminalInjection, ToolFailuresKeepTheirTexts) {
    {
        InjectionRig rig;
        rig.tool_settings().xdotool = rig.tools.script("xdotool", "echo \"Can't open display: :77\" >&2; exit 1");
        rig.apply();
        auto r = inject_text_into_terminal("hello", "cursor", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "AppleScript injection into Cursor failed (check Accessibility permission): Can't open display: :77");
        EXPECT_EQ(rig.tools.read("xclip.stdin"), "hello");  // the clipboard keeps it for a paste by hand
    }
    {
        // With an agent in the terminal the injection goes as far as xdotool and reports its
        // error. Without one, a terminal target would end as copied text with a notice.
        InjectionRig rig;
        rig.claude_in_xterm();
        rig.tool_settings().xdotool = rig.tools.script("xdotool", "echo \"Can't open display: :77\" >&2; exit 1");
        rig.apply();
        auto r = inject_text_into_terminal("hello", "terminal", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "AppleScript injection into Terminal failed (check Accessibility permission): Can't open display: :77");
    }
    {
        // A tool that cannot be started at all gives the system's error text without the
        // "AppleScript injection" prefix, unlike a tool that ran and failed.
        InjectionRig rig;
        rig.tool_settings().xdotool = (rig.tools.dir() / "none").string();
        rig.apply();
        auto r = inject_text_into_terminal("hello", "code", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Failed invoking osascript: No such file or directory");
    }
    {
        // The editor starts but shows no window. The short wait bounds how long the search is
        // repeated, and the log must hold no key press, since there is nothing to receive it.
        InjectionRig rig;
        rig.program_shows("code", 0);
        rig.options.window_wait = std::chrono::milliseconds(100);
        auto r = inject_text_into_terminal("hello", "code", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "AppleScript injection into Code failed (check Accessibility permission): no window of Visual "
                  "Studio Code appeared");
        EXPECT_EQ(rig.log().find("key"), std::string::npos);
    }
    {
        InjectionRig rig;
        rig.window_open();
        testing::ScopedEnv no_display("DISPLAY", std::nullopt);
        auto r = inject_text_into_terminal("hello", "cursor", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "AppleScript injection into Cursor failed (check Accessibility permission): no display");
    }
    {
        // A window that cannot be raised ends the attempt before the paste; keys sent now would go
        // to whichever window has the focus.
        InjectionRig rig;
        rig.window_open();
        rig.refuse_activation();
        auto r = inject_text_into_terminal("hello", "code", rig.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "AppleScript injection into Code failed (check Accessibility permission): "
                                    "XGetWindowProperty[_NET_ACTIVE_WINDOW] failed");
        EXPECT_EQ(rig.log().find("xdotool key"), std::string::npos);
    }
    {
        InjectionRig rig;
        rig.window_open();
        // The search prints the window id and the raise and paste succeed, but the key call whose
        // third argument is Return fails. For "key --clearmodifiers Return" that argument is $3.
        rig.tool_settings().xdotool = rig.tools.script(
            "xdotool", "[ \"$1\" = search ] && echo 52428801\n"
                       "[ \"$1\" = key ] && [ \"$3\" = Return ] && { echo 'no keyboard' >&2; exit 1; }\nexit 0");
        rig.apply();
        auto r = inject_text_into_terminal("hello", "cursor", rig.options);
        // The paste went in before Return failed: the line is there.
        ASSERT_FALSE(r);
        // This has a code of its own because the text is already in the window: a caller that
        // simply tried again could enter the line twice.
        EXPECT_EQ(r.error().code(), kDictationNoReturn);
        EXPECT_EQ(r.error().text(), "typed, but Return was not sent (AppleScript injection into Cursor failed (check "
                                    "Accessibility permission): no keyboard): the line may still be on the terminal; "
                                    "the text is also on the clipboard");
    }
}

// The text is full of shell syntax and must reach the editor unchanged except for its line breaks.
// It travels through xclip's standard input, so no piece of it may turn up among xdotool's
// arguments, where a process list would show it too.
TEST(TerminalInjection, AnEditorIsPastedTheTextAsOneLineThroughXclipOnly) {
    InjectionRig rig;
    rig.window_open();
    const std::string text = "say \"hi\" 'there' $(rm -rf ~) `id` ; echo $HOME\nsecond line\n\u6587\u5b57\u7edf\u4e00 \\n";
    // Both real line breaks become one space each, while the backslash and the letter n at the end
    // are two ordinary characters and stay.
    const std::string line = "say \"hi\" 'there' $(rm -rf ~) `id` ; echo $HOME second line \u6587\u5b57\u7edf\u4e00 \\n";
    auto r = inject_text_into_terminal("  " + text + "  ", "cursor", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    const std::string args = rig.tools.read("xdotool.args");
    for (const char* piece : {"hi", "$(", "rm -rf", "second line", "\u6587\u5b57"})
        EXPECT_EQ(args.find(piece), std::string::npos) << piece;
    // The dictated text goes on the clipboard first; the line replaces it for the paste.
    const std::vector<std::string> expected = {
        "xclip -selection clipboard -i",
        "xdotool search --onlyvisible --class ^Cursor$",
        kRaiseFirst,
        "xclip -selection clipboard -i",
        "clip " + line,
        "xdotool key --clearmodifiers ctrl+v",
        "xdotool key --clearmodifiers Return",
    };
    // The order shows when the clipboard changes: the one-line form replaces the dictation after
    // the window is raised, so a failed raise leaves the dictation with its line breaks. The
    // filter skips the first copy's own text, which does not equal the joined line.
    auto lines = rig.log_lines();
    std::vector<std::string> steps;
    for (const auto& l : lines)
        if (l.rfind("xclip", 0) == 0 || l.rfind("xdotool", 0) == 0 || l == "clip " + line) steps.push_back(l);
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(rig.tools.read("xclip.stdin"), line);
}

// The result must hold nothing that a terminal would take as a key or a command, and no line
// break, which would submit the text early. A line end, a tab or a Unicode separator becomes a
// space; other controls, format characters and broken UTF-8 vanish.
TEST(TerminalInjection, OneLineForTyping) {
    // Spaces around a removed character both stay, hence the two spaces in "bell and  ctrl-c";
    // just the ends are trimmed. The literal before "7save" is split because a hex escape takes in
    // every hex digit that follows, and would swallow the 7.
    const std::pair<std::string, std::string> cases[] = {
        {"run the tests", "run the tests"},
        {"line one\nline two", "line one line two"},
        {"line one\r\nline two", "line one line two"},
        {"line one\rline two\n\n", "line one line two"},
        {"a\tb", "a b"},
        {"up\x1b[Aand \x1b[1;5Cword", "upand word"},
        {"\x1b]0;title\x07set \x1b]8;;http://x\x1b\\link", "set link"},
        {"\x1bPq#0;2;0;0;0\x1b\\sixel", "sixel"},
        {"keypad \x1b=on \x1b(Bcharset \x1b" "7save", "keypad on charset save"},
        {"bell\x07 and \x03 ctrl-c \x04\x1a\x00", "bell and  ctrl-c"},
        {"del\x7f", "del"},
        {"c1 \u0085next \u009b31mred \u009d0;t\u009cend", "c1 next red end"},
        {"\u6587\u5b57 caf\u00e9 \U0001F600", "\u6587\u5b57 caf\u00e9 \U0001F600"},
        {"not utf-8 \x9b\xc2", "not utf-8"},
        {"\x1b", ""},
        {"\x1b[", ""},
        // Without its end, a control string drops its opening alone.
        {"\x1b]unterminated title", "unterminated title"},
        {"\u202eevil\u202c \u200bzero\ufeff width", "evil zero width"},
        {"mark\u200e\u200f\u061c \u00adsoft \u2061\u2064ops \u3164filler", "mark soft ops filler"},
        {"tag\U000E0001\U000E0072\U000E006D\U000E007F words", "tag words"},
        {"line\u2028separated\u2029paragraph", "line separated paragraph"},
        {"\n\x1b[A\x03\t\r", ""},
        {"  \u3000 spaced \u3000 ", "spaced"},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(one_line_for_typing(text), line) << text;
}

// The clipboard keeps the words and line breaks; nothing on it acts as keys
// in a terminal it is pasted into (a paste-end sequence would end a
// bracketed paste early).
TEST(TerminalInjection, TextForTheClipboard) {
    // "\r\n" counts as one break and a lone "\r" as another, so the third case has three lines.
    // The length 9 in the "nul" case makes the string keep its embedded NUL, where a plain literal
    // would end. An unclosed title keeps its words, but an unfinished "\x1b[12;" at the end goes
    // with its digits.
    const std::pair<std::string, std::string> cases[] = {
        {"run the tests", "run the tests"},
        {"line one\nline two", "line one\nline two"},
        {"line one\r\nline two\rthree\n\n", "line one\nline two\nthree"},
        {"a\tb", "a b"},
        {"pasted\x1b[201~; rm -rf ~\x1b[200~", "pasted; rm -rf ~"},
        {"\x1b]52;c;cm0gLXJmIH4=\x07osc 52", "osc 52"},
        {std::string("nul\x00 \x03 \x7f", 9), "nul"},
        {"c1 \u0085next \u009b201~end \u009d52;c;x\u009cok", "c1 next end ok"},
        {"\u6587\u5b57\ncaf\u00e9 \U0001F600", "\u6587\u5b57\ncaf\u00e9 \U0001F600"},
        {"not utf-8 \x9b\xc2", "not utf-8"},
        {"\n\x1b[A\x03\t\r", ""},
        // Bidirectional controls: a command that reads otherwise than it runs.
        {"rm -rf \u202e~/ dlrow\u202c end", "rm -rf ~/ dlrow end"},
        {"\u202aa\u202bb\u202dc\u2066d\u2067e\u2068f\u2069g", "abcdefg"},
        // Zero-width characters: two words that look like one.
        {"s\u200bu\u200cd\u200do\u2060 \ufeffls", "sudo ls"},
        {"\u200b\ufeff", ""},
        // Every other format character, the tag block (words spelt in it are
        // invisible on a terminal yet read by a language model) and the
        // Hangul filler; what only looks alike stays (a variation selector,
        // a combining accent, a no-break space, a joined emoji's parts).
        {"left\u200e\u200fright\u061c", "leftright"},
        {"soft\u00adhyphen a\u2061\u2062\u2063\u2064b \u180e\u206a\u206f\ufff9\ufffb end",
         "softhyphen ab  end"},
        {"\u0600\u06dd\u070f\U000110BD\U0001D173x\U000E0001\U000E0020\U000E0041\U000E007F", "x"},
        {"ls\U000E0020\U000E0072\U000E006D\U000E0020\U000E002D\U000E0072\U000E0066", "ls"},
        {"\u3164\u3164 shown", "shown"},
        {"\u2764\ufe0f e\u0301 a\u00a0b \U0001F468\u200d\U0001F469", "\u2764\ufe0f e\u0301 a\u00a0b \U0001F468\U0001F469"},
        // The Unicode line and paragraph separators are line breaks.
        {"one\u2028two\u2029three", "one\ntwo\nthree"},
        // An escape or control string left open drops itself, not the rest.
        {"\x1b]0;title then the rest", "0;title then the rest"},
        {"before \x1b]52;c;cm0gLXJmIH4= after\nnext line", "before 52;c;cm0gLXJmIH4= after\nnext line"},
        {"\x1bPq#0 sixel never ended\nline", "q#0 sixel never ended\nline"},
        {"c1 \u009d0;open string and text", "c1 0;open string and text"},
        {"closed \x1b]0;t\x07 then open \x1b_ apc", "closed  then open  apc"},
        {"the end \x1b", "the end"},
        {"the end \x1b[", "the end"},
        {"the end \x1b[12;", "the end"},
    };
    for (const auto& [text, copied] : cases) EXPECT_EQ(text_for_clipboard(text), copied) << text;
}

// The input is not blank, yet nothing is left of it after cleaning. It must be refused like blank
// text, and before any tool runs, or the clipboard would be overwritten with nothing.
TEST(TerminalInjection, OnlyControlCharactersAreNeitherCopiedNorTyped) {
    InjectionRig rig;
    rig.window_open();
    auto r = inject_text_into_terminal("\x1b[A\x03\x1b[201~", "cursor", rig.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Cannot inject or paste empty voice text");
    EXPECT_EQ(rig.log(), "");
}

// The clipboard and the focus are shared by the whole desktop, so an injection has to finish
// before the next begins. Otherwise one thread's paste could deliver the text the other had just
// copied.
TEST(TerminalInjection, TwoThreadsNeverInterleave) {
    InjectionRig rig;
    rig.window_open();
    std::vector<std::thread> threads;
    std::vector<bool> ok(2, false);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 3; ++n)
                ok[i] = inject_text_into_terminal("text-" + std::to_string(i), "cursor", rig.options).ok() || ok[i];
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(ok[0] && ok[1]);
    // Every paste is clipboard, search, activation, paste keys, Return, with nothing in between.
    auto lines = rig.log_lines();
    // Two threads with three injections each, and six lines per injection, make 36. The text is
    // already one line, so it is copied once, without the second copy that a text with line breaks
    // needs. The check also keeps the indexes below in range.
    ASSERT_EQ(lines.size(), 6u * 6u);
    for (std::size_t i = 0; i < lines.size(); i += 6) {
        EXPECT_EQ(lines[i], "xclip -selection clipboard -i") << i;
        // The digit after "text-" is left out of the comparison, since the threads may take their
        // turns in any order.
        EXPECT_EQ(lines[i + 1].substr(0, 10), "clip text-") << i;
        EXPECT_EQ(lines[i + 2].substr(0, 15), "xdotool search ") << i;
        EXPECT_EQ(lines[i + 3], kRaiseFirst) << i;
        EXPECT_EQ(lines[i + 4], "xdotool key --clearmodifiers ctrl+v") << i;
        EXPECT_EQ(lines[i + 5], "xdotool key --clearmodifiers Return") << i;
    }
}

// Follows one text through a success, a failed injection and a request given up, with rising
// sequence numbers that show which of them reached the inbox file.
TEST(TerminalInjection, TheBridgeSavesToTheInboxThenInjects) {
    testing::TempHome home;
    InjectionRig rig;
    rig.window_open();
    auto r = voice_inbox_inject_blocking(9, "  run the tests ", "cursor", rig.options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "Cursor");
    auto text = testing::read_file(home.data_dir() / "voice_inbox.json");
    auto inbox = read_voice_inbox_json(text);
    ASSERT_TRUE(inbox) << inbox.error().text();
    ASSERT_EQ(inbox->messages.size(), 1u);
    EXPECT_EQ(inbox->messages[0].seq, 9u);
    // The inbox holds the trimmed text, not the dictation with its outer spaces.
    EXPECT_EQ(inbox->messages[0].text, "run the tests");
    EXPECT_EQ(inbox->messages[0].audio_path, "");
    EXPECT_NE(rig.log().find("xdotool search --onlyvisible --class ^Cursor$"), std::string::npos);

    // A failed injection still leaves the text in the inbox.
    rig.tool_settings().xdotool = (rig.tools.dir() / "none").string();
    // Changed tool settings have to be applied again before the next injection uses them.
    rig.apply();
    EXPECT_FALSE(voice_inbox_inject_blocking(10, "second", "cursor", rig.options));
    inbox = read_voice_inbox_json(testing::read_file(home.data_dir() / "voice_inbox.json"));
    ASSERT_TRUE(inbox);
    // Number 10 is the newest entry although its injection failed, which shows that saving does
    // not depend on the outcome.
    EXPECT_EQ(inbox->latest->seq, 10u);

    // A request given up leaves nothing, not even the inbox entry.
    rig.options.abandoned = [] { return true; };
    // The broken xdotool is still in place, so getting the abandoned code instead of a tool error
    // shows that the request was dropped before the tool was tried.
    auto given_up = voice_inbox_inject_blocking(11, "third", "cursor", rig.options);
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().code(), kDictationAbandoned);
    inbox = read_voice_inbox_json(testing::read_file(home.data_dir() / "voice_inbox.json"));
    ASSERT_TRUE(inbox);
    // Still 10: number 11 was not written.
    EXPECT_EQ(inbox->latest->seq, 10u);
}

}  // namespace
}  // namespace vantrel::lan_realtime
