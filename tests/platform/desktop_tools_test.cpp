/*
 * Checks the clipboard, window, key and process helpers by letting them run scripts from a
 * FakeToolDir in place of the real desktop programs. A test takes the set of logging tools, may
 * replace a path or a time limit, and installs the set with use before it calls the helper. It
 * then compares the result with the log files, which show what the program received. The parsers
 * of program output and the table of application names are called directly with literal texts, and
 * the process list is read from a fake proc tree.
 */
#include "platform/desktop_tools.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/terminal_apps.hpp"
#include "support/fake_proc.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/eventually.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::FakeToolDir;

// The shell creates a redirected file before anything is written to it, so existence alone would
// let a test read too early. A file made by touch stays empty and never passes.
bool wait_for_file(const FakeToolDir& tools, const std::string& name) {
    return vantrel::testing::eventually([&] { return tools.exists(name) && !tools.read(name).empty(); },
                                        std::chrono::seconds(30));
}

// The trimming covers the ideographic space U+3000 as well as ASCII blanks, and the caller gets
// back the same text that the tool received.
TEST(Clipboard, WritesTheTrimmedTextToXclip) {
    FakeToolDir tools;
    tools.use(tools.logging_tools());
    auto copied = copy_text_to_pasteboard(" \t hello 世界\n\u3000");
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(*copied, "hello 世界");
    EXPECT_EQ(tools.read("xclip.stdin"), "hello 世界");
    EXPECT_EQ(tools.read("xclip.args"), "-selection\nclipboard\n-i\n");
}

TEST(Clipboard, FailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        std::string body;  // empty: the tool is missing
        std::string text;
        std::string error_prefix;
        // Only the tool that never ends runs into it; the others end on
        // their own, however long a busy machine makes that.
        std::chrono::milliseconds time_limit = std::chrono::seconds(30);
    };
    // Death by signal 9 gives the same text as exit status 3. The script without an end would
    // sleep 30 s against a limit of 500 ms. The last text has 1 << 20 bytes, more than the 64 KiB
    // a Linux pipe holds by default, so the write cannot complete before the script closes its
    // input.
    const Case cases[] = {
        {"blank text", "touch \"$LOG/ran\"", "  \u3000\t\n ", "Cannot inject or paste empty voice text"},
        {"missing tool", "", "hi", "Failed launching pbcopy: No such file or directory"},
        {"non-zero exit", "cat > /dev/null; exit 3", "hi", "pbcopy exited non-zero"},
        {"killed", "cat > /dev/null; kill -9 $$", "hi", "pbcopy exited non-zero"},
        {"no end", "cat > /dev/null; exec sleep 30", "hi", "pbcopy wait error: ", std::chrono::milliseconds(500)},
        // The input closed before the text is in: a broken pipe, not a crash.
        {"input closed", "exec 0<&-; sleep 1", std::string(1 << 20, 'x'), "Failed writing pbcopy stdin: Broken pipe"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so that a file left by one script cannot be seen by the
        // next.
        FakeToolDir tools;
        auto t = tools.logging_tools();
        t.xclip = c.body.empty() ? (tools.dir() / "no-such-xclip").string() : tools.script("xclip", c.body);
        t.time_limit = c.time_limit;
        tools.use(t);
        auto copied = copy_text_to_pasteboard(c.text);
        ASSERT_FALSE(copied) << c.name;
        // Only the start is compared, which leaves the rest of the timeout's message open.
        EXPECT_EQ(copied.error().text().rfind(c.error_prefix, 0), 0u) << c.name << ": " << copied.error().text();
        // Only the script of the blank text creates this file; its absence shows that the text was
        // refused before any tool started.
        EXPECT_FALSE(tools.exists("ran")) << c.name;
    }
}

TEST(Clipboard, DoesNotWaitForTheChildThatKeepsTheSelection) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    // Like xclip: read the input, leave a child serving the selection, end.
    t.xclip = tools.script("xclip", "cat > \"$LOG/xclip.stdin\"\n(sleep 60) &\necho $! > \"$LOG/keeper.pid\"\nexit 0");
    // Shorter than the child's 60 s, so a copy that waited for the child would hit the limit and
    // fail instead of passing slowly.
    t.time_limit = std::chrono::seconds(20);
    tools.use(t);
    auto copied = copy_text_to_pasteboard("kept");
    EXPECT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(tools.read("xclip.stdin"), "kept");
    // The child outlives the script and has to be ended here. atoi gives 0 for text that is no
    // number, and kill with pid 0 would signal the test's own process group.
    if (auto pid = std::atoi(tools.read("keeper.pid").c_str()); pid > 0) ::kill(pid, SIGKILL);
}

TEST(FrontWindow, ReadsTheClassOfTheActiveWindow) {
    FakeToolDir tools;
    tools.use(tools.logging_tools());
    auto front = front_window();
    ASSERT_TRUE(front) << front.error().text();
    EXPECT_EQ(front->instance, "code");
    EXPECT_EQ(front->window_class, "Code");
    EXPECT_EQ(tools.read("xdotool.args"), "getactivewindow\n");
    // The id printed by xdotool goes to xprop, which is asked for both properties in a single
    // call.
    EXPECT_EQ(tools.read("xprop.args"), "-id\n41943043\nWM_CLASS\n_NET_WM_PID\n");
}

TEST(FrontWindow, AnIdThatIsNotANumberNeverReachesXprop) {
    // Among these are an id with a blank inside, a word xprop would take for an option, a number
    // of 22 digits, too long for 64 bits, and a hexadecimal one.
    for (std::string answer : {"12 34", "-display", "", "4194304312345678901234", "0x40000a"}) {
        FakeToolDir tools;
        auto t = tools.logging_tools();
        t.xdotool = tools.script("xdotool", "printf '%s\\n' '" + answer + "'");
        tools.use(t);
        EXPECT_FALSE(front_window()) << answer;
        // The logging xprop writes this file when it runs, so its absence shows that it was not
        // started.
        EXPECT_FALSE(tools.exists("xprop.args")) << answer;
    }
    FakeToolDir tools;
    auto t = tools.logging_tools();
    t.xdotool = tools.script("xdotool", "echo 'no window' >&2; exit 1");
    tools.use(t);
    auto front = front_window();
    ASSERT_FALSE(front);
    // When the tool fails, its own stderr becomes the error text, without the trailing newline.
    EXPECT_EQ(front.error().text(), "no window");
}

TEST(FrontWindow, ParsesWhatXpropPrints) {
    struct Case {
        std::string out;
        bool ok;
        std::string instance, window_class;
    };
    // The first quoted string is the instance, the second the class. Escapes are undone: a\"b
    // becomes a"b and C\\D becomes C\D. A single string still counts and leaves the class empty,
    // while a quote that is never closed is a failure.
    const Case cases[] = {
        {"WM_CLASS(STRING) = \"gnome-terminal-server\", \"Gnome-terminal\"\n", true, "gnome-terminal-server",
         "Gnome-terminal"},
        {"WM_CLASS(STRING) = \"a\\\"b\", \"C\\\\D\"\n", true, "a\"b", "C\\D"},
        {"WM_CLASS(STRING) = \"only\"\n", true, "only", ""},
        {"WM_CLASS(STRING) = \"\", \"\"\n", true, "", ""},
        {"WM_CLASS:  not found.\n", false, "", ""},
        {"WM_CLASS(STRING) = \"open", false, "", ""},
        {"", false, "", ""},
        {"_NET_WM_NAME(UTF8_STRING) = \"x\"", false, "", ""},
    };
    for (const auto& c : cases) {
        auto w = parse_wm_class(c.out);
        ASSERT_EQ(static_cast<bool>(w), c.ok) << c.out;
        if (!c.ok) continue;
        EXPECT_EQ(w->instance, c.instance) << c.out;
        EXPECT_EQ(w->window_class, c.window_class) << c.out;
    }
}

// The class decides whether the parse succeeds; the pid is an extra that may be absent. A pid
// without a class is therefore a failure, while a class with an unusable pid is not.
TEST(FrontWindow, ReadsThePidFromTheSameAnswer) {
    struct Case {
        std::string out;
        bool ok;
        std::string window_class;
        std::optional<std::int64_t> pid;
    };
    // The two properties may come in either order. Zero, 12x and a number of 20 digits, too big
    // for 64 signed bits, each leave the pid empty rather than being cut or wrapped.
    const Case cases[] = {
        {"WM_CLASS(STRING) = \"code\", \"Code\"\n_NET_WM_PID(CARDINAL) = 4242\n", true, "Code", 4242},
        {"_NET_WM_PID(CARDINAL) = 7\nWM_CLASS(STRING) = \"a\", \"B\"\n", true, "B", 7},
        {"WM_CLASS(STRING) = \"a\", \"B\"\n_NET_WM_PID:  not found.\n", true, "B", std::nullopt},
        {"WM_CLASS(STRING) = \"a\", \"B\"\n_NET_WM_PID(CARDINAL) = 0\n", true, "B", std::nullopt},
        {"WM_CLASS(STRING) = \"a\", \"B\"\n_NET_WM_PID(CARDINAL) = 12x\n", true, "B", std::nullopt},
        {"WM_CLASS(STRING) = \"a\", \"B\"\n_NET_WM_PID(CARDINAL) = 99999999999999999999\n", true, "B", std::nullopt},
        {"WM_CLASS:  not found.\n_NET_WM_PID(CARDINAL) = 4242\n", false, "", std::nullopt},
        {"_NET_WM_PID(CARDINAL) = 4242\n", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto w = parse_front_window(c.out);
        ASSERT_EQ(static_cast<bool>(w), c.ok) << c.out;
        if (!c.ok) continue;
        EXPECT_EQ(w->window_class, c.window_class) << c.out;
        EXPECT_EQ(w->pid, c.pid) << c.out;
    }
}

// Linux keeps at most 15 bytes of a process name in comm, so a name of that length may have been
// cut and the full one is taken from elsewhere. At 14 bytes comm is used even though the path ends
// in other-name.
TEST(Processes, TheUsersOwnByCommOrTheirFullName) {
    FakeToolDir tools;
    vantrel::testing::FakeProcTree proc;
    auto t = tools.logging_tools();
    t.proc_root = proc.dir().string();
    tools.use(t);
    proc.add(10, "cursor", "/opt/Cursor/cursor");
    proc.add(11, "gnome-terminal-server", "/usr/libexec/gnome-terminal-server");  // comm cut at 15
    proc.add(12, "abcdefghijklmn", "/x/other-name");                              // 14 bytes: comm is whole
    std::filesystem::create_directories(proc.dir() / "self");                      // not a process
    std::filesystem::create_directories(proc.dir() / "13");                        // gone while listed
    auto names = user_process_names();
    // Directory iteration has no defined order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abcdefghijklmn", "cursor", "gnome-terminal-server"}));
    // This gives comm as it stands: the first 15 bytes, where the list above has the full name.
    EXPECT_EQ(process_comm(11), "gnome-terminal-");
    EXPECT_EQ(process_comm(13), std::nullopt);
    EXPECT_EQ(process_comm(-1), std::nullopt);

    // A proc root that does not exist gives an empty list, not an exception.
    t.proc_root = (proc.dir() / "missing").string();
    tools.use(t);
    EXPECT_TRUE(user_process_names().empty());
}

TEST(WindowActivation, SearchByClassReturnAndADetachedStart) {
    FakeToolDir tools;
    tools.use(tools.logging_tools());
    // The pattern reaches xdotool as one argument, with its bars and parentheses untouched by any
    // shell.
    auto found = search_windows_by_class("^(Code|code-oss)$");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->success());
    auto ret = send_return_key();
    ASSERT_TRUE(ret);
    ASSERT_TRUE(search_windows_by_pid(4242));
    ASSERT_TRUE(activate_window("41943050"));
    // The calls append to one log, one argument per line, so this also checks their order.
    EXPECT_EQ(tools.read("xdotool.args"),
              "search\n--onlyvisible\n--class\n^(Code|code-oss)$\n"
              "key\n--clearmodifiers\nReturn\n"
              "search\n--onlyvisible\n--pid\n4242\nwindowactivate\n--sync\n41943050\n");
    // A line counts only if it is all digits once the blanks around it are gone: " 41943051 " is
    // kept, while 12x and the line of prose are dropped.
    EXPECT_EQ(window_ids("41943050\n 41943051 \nDefaulting to search window name\n12x\n\n"),
              (std::vector<std::string>{"41943050", "41943051"}));
    EXPECT_TRUE(window_ids("").empty());

    tools.script("my-editor", "touch \"$LOG/editor.started\"");
    // The program is looked up by its bare name. The system directories stay in the path because
    // the script itself needs touch.
    vantrel::testing::ScopedEnv path("PATH", tools.dir().string() + ":/usr/bin:/bin");
    ASSERT_TRUE(start_program_detached("my-editor"));
    // The start returns without waiting for the program, so its effect has to be polled for.
    EXPECT_TRUE(vantrel::testing::eventually([&] { return tools.exists("editor.started"); }));
    // Although the program is detached, a failure to start it still comes back to the caller.
    auto missing = start_program_detached("no-such-editor");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory");
}

// The flag selects the terminal variant, which adds Shift. With --clearmodifiers xdotool lifts
// modifiers the user still holds, which would otherwise change the shortcut.
TEST(PasteKeys, CtrlVAndCtrlShiftVInTerminals) {
    FakeToolDir tools;
    tools.use(tools.logging_tools());
    ASSERT_TRUE(send_paste_keystroke(false));
    ASSERT_TRUE(send_paste_keystroke(true));
    EXPECT_EQ(tools.read("xdotool.args"), "key\n--clearmodifiers\nctrl+v\nkey\n--clearmodifiers\nctrl+shift+v\n");
}

TEST(OpenWithDefaultApp, StartsXdgOpenWithoutWaiting) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    // A file manager that stays: the caller must not wait for it.
    t.xdg_open = tools.script("xdg-open", "echo $$ > \"$LOG/pid\"\nprintf '%s\\n' \"$@\" > \"$LOG/xdg-open.args\"\n"
                                          "while [ ! -e \"$LOG/release\" ]; do sleep 0.05; done");
    tools.use(t);
    ASSERT_TRUE(open_with_default_app("/home/someone/.vantrel/minutes"));
    // The script writes its pid before its arguments, so once this file has content the pid can be
    // read too.
    EXPECT_TRUE(wait_for_file(tools, "xdg-open.args"));
    EXPECT_EQ(tools.read("xdg-open.args"), "/home/someone/.vantrel/minutes\n");
    // Once it ends it is reaped in the background: no zombie is left.
    pid_t pid = std::atoi(tools.read("pid").c_str());
    // A pid of 0 would make the kill below probe the test's own process group, which always
    // exists.
    ASSERT_GT(pid, 0);
    vantrel::testing::write_file(tools.dir() / "release", "");
    // Signal 0 only asks whether the process exists. A zombie still does, so the call starts to
    // fail only after the child has been reaped.
    EXPECT_TRUE(vantrel::testing::eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30)))
        << "xdg-open was not reaped";

    t.xdg_open = (tools.dir() / "none").string();
    tools.use(t);
    auto missing = open_with_default_app("/x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(TerminalApps, CanonicalNamesOfTheTenAndTheirLinuxClasses) {
    struct Case {
        std::string name;
        std::optional<std::string> canonical;
    };
    // Names are matched whole, ignoring case and outer blanks: " cursor " gives Cursor, but Code
    // Helper gives nothing. Linux emulators such as konsole and kitty all become Terminal. Two
    // spellings of one application can differ in result: warp gives Warp, dev.warp.Warp gives
    // stable.
    const Case cases[] = {
        {"Antigravity", "Antigravity"}, {" cursor ", "Cursor"}, {"CODE", "Code"},
        {"stable", "stable"},           {"warp", "Warp"},       {"Ghostty", "Ghostty"},
        {"iterm2", "iTerm2"},           {"iTerm", "iTerm"},     {"terminal", "Terminal"},
        {"Claude", "Claude"},           {"code-oss", "Code"},   {"VSCodium", "Code"},
        {"dev.warp.Warp", "stable"},    {"com.mitchellh.ghostty", "Ghostty"},
        {"gnome-terminal-server", "Terminal"}, {"Gnome-terminal", "Terminal"}, {"konsole", "Terminal"},
        {"kitty", "Terminal"},          {"Alacritty", "Terminal"}, {"XTerm", "Terminal"},
        {"firefox", std::nullopt},      {"Navigator", std::nullopt}, {"", std::nullopt},
        {"Code Helper", std::nullopt},  {"iTerm2.app", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_terminal_app_name(c.name), c.canonical) << c.name;
    // Having a canonical name does not make an application an emulator: Code and Claude are in the
    // table above, yet the answer for them is false.
    EXPECT_TRUE(is_terminal_emulator("Terminal"));
    EXPECT_TRUE(is_terminal_emulator("stable"));
    EXPECT_FALSE(is_terminal_emulator("Code"));
    EXPECT_FALSE(is_terminal_emulator("Claude"));
}

}  // namespace
}  // namespace vantrel::platform
