/*
 * Runs the desktop helpers with shell scripts in place of the external tools: opening an output
 * folder, copying to the clipboard, pasting into the window in front, and remembering the terminal
 * or editor last seen there. A test puts its scripts into a FakeToolDir, installs the tool set
 * with use(), makes the call and then reads what the scripts logged; a test that swaps one tool
 * calls use() again with the changed set. DISPLAY and the remembered application outlive a single
 * call, so tests that depend on them set them first. The last test needs a private X session,
 * because there the active window is read from the root window itself.
 */
#include "app/desktop_integration.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

#include "support/app_fixture.hpp"
#include "platform/terminal_apps.hpp"
#include "platform/x_active_window.hpp"
#include "support/scoped_env.hpp"
#include "support/x11_session.hpp"
#include "support/fake_tools.hpp"
#include "support/eventually.hpp"

namespace vantrel::app {

// Sets (or with no id, removes) _NET_ACTIVE_WINDOW on the display's root
// window as a window manager would (x_root_property.cpp: Xlib's macros stay
// out of this file).
void set_active_window(const std::string& display, std::optional<unsigned long> id);

namespace {

using vantrel::testing::AppFixture;
using vantrel::testing::FakeToolDir;

// Polls until the named log has content, for callers whose tool may still be running when the call
// returns. An empty file counts as not there yet, so a script that has only just created its log
// is waited for as well.
bool wait_for_file(const FakeToolDir& tools, const std::string& name) {
    return testing::eventually([&] { return !tools.read(name).empty(); }, std::chrono::seconds(30));
}

// A display name for the tools' environment; the fakes never use it.
struct FakeDisplay {
    // Copies the old value before setenv, since the pointer from getenv need not stay valid after
    // the environment changes.
    FakeDisplay() {
        if (const char* d = ::getenv("DISPLAY")) saved = d;
        ::setenv("DISPLAY", ":4242", 1);
    }
    // Puts the environment back as it was: an unset DISPLAY is removed again and not left behind
    // as an empty string.
    ~FakeDisplay() {
        if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    // Holds no value when DISPLAY was unset, which differs from holding an empty string.
    std::optional<std::string> saved;
};

TEST(OpenOutputDir, OpensTheFolderOfEachKind) {
    struct Case {
        const char* kind;
        const char* folder;
    };
    const Case cases[] = {
        {"recordings", "recordings"}, {"Recordings", "recordings"}, {"wav", "recordings"},
        {"  MD \u3000", "minutes"},   {"minutes", "minutes"},       {"Md", "minutes"},
    };
    for (const auto& c : cases) {
        // A fresh fixture and tool directory for each case keep the folder or log of one case from
        // satisfying the checks of the next.
        AppFixture f;
        FakeToolDir tools;
        tools.use(tools.logging_tools());
        auto expected = (f.home.data_dir() / c.folder).string();
        auto answer = f.call("open_vantrel_output_dir", {{"kind", c.kind}});
        ASSERT_TRUE(answer) << c.kind << ": " << answer.error().text();
        // The answer is a JSON string, so the path comes back quoted and escaped; dump() builds
        // the same form.
        EXPECT_EQ(*answer, nlohmann::json(expected).dump()) << c.kind;
        struct stat st{};
        ASSERT_EQ(::stat(expected.c_str(), &st), 0) << c.kind;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask strips the file type bits from st_mode and leaves the permissions: the folder
        // is open to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_TRUE(wait_for_file(tools, "xdg-open.args")) << c.kind;
        // The log has one argument per line, so this also proves that the path was the only
        // argument.
        EXPECT_EQ(tools.read("xdg-open.args"), expected + "\n");
    }
}

// A kind has to equal one of the known names after normalizing. "../recordings" and
// "RECORDINGS/.." show that it is not treated as a path, "wavs" that a matching beginning is not
// enough, and the empty kind that there is no default.
TEST(OpenOutputDir, RefusesOtherKindsAndReportsFailures) {
    AppFixture f;
    FakeToolDir tools;
    auto t = tools.logging_tools();
    tools.use(t);
    for (std::string kind : {"Downloads", "../recordings", "", "wavs", "RECORDINGS/.."}) {
        auto answer = f.call("open_vantrel_output_dir", {{"kind", kind}});
        ASSERT_FALSE(answer) << kind;
        std::string lower = kind;
        // The error quotes the kind in lower case, so "Downloads" is reported as "downloads". The
        // cast to unsigned char is needed because tolower is undefined for negative char values.
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(answer.error().text(), "不支持的目录类型: " + lower);
    }
    // A refusal comes before the folder is created; this has to be checked here, as the wav call
    // further down does create recordings.
    EXPECT_FALSE(std::filesystem::exists(f.home.data_dir() / "recordings"));
    EXPECT_FALSE(tools.exists("xdg-open.args"));

    // A file where the folder should be.
    std::filesystem::create_directories(f.home.data_dir());
    testing::write_file(f.home.data_dir() / "minutes", "x");
    auto blocked = f.call("open_vantrel_output_dir", {{"kind", "minutes"}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(),
              "创建目录 " + (f.home.data_dir() / "minutes").string() + " 失败: Not a directory");

    // Starting a program that does not exist fails with "No such file or directory". The folder is
    // made before the tool is started, so it is there afterwards even though the command failed.
    t.xdg_open = (tools.dir() / "missing").string();
    tools.use(t);
    auto no_tool = f.call("open_vantrel_output_dir", {{"kind", "wav"}});
    ASSERT_FALSE(no_tool);
    EXPECT_EQ(no_tool.error().text(), "打开 Finder 失败: No such file or directory");
    EXPECT_TRUE(std::filesystem::is_directory(f.home.data_dir() / "recordings"));
}

// The trimmed text reaches xclip on its standard input with no newline added, and a text of
// nothing but blanks, U+3000 among them, is refused before xclip runs.
TEST(ClipboardCommand, CopiesTheTrimmedTextAndRejectsABlankOne) {
    AppFixture f;
    FakeToolDir tools;
    auto t = tools.logging_tools();
    tools.use(t);
    auto ok = f.call("copy_text_to_clipboard_cmd", {{"text", "\n  复制这段 text  \t"}});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, "null");
    EXPECT_EQ(tools.read("xclip.stdin"), "复制这段 text");

    // The log of the first copy has to go, or the check that the blank text never reached xclip
    // would find the old file.
    std::filesystem::remove(tools.dir() / "xclip.stdin");
    auto blank = f.call("copy_text_to_clipboard_cmd", {{"text", " \u3000 \n"}});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "Cannot inject or paste empty voice text");
    EXPECT_FALSE(tools.exists("xclip.stdin"));

    // The script reads all of its input before it exits with 1, so the command meets a failed exit
    // status and not a pipe closed halfway through the write.
    t.xclip = tools.script("xclip", "cat >/dev/null; exit 1");
    tools.use(t);
    auto failed = f.call("copy_text_to_clipboard_cmd", {{"text", "x"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "pbcopy exited non-zero");

    auto missing = f.call("copy_text_to_clipboard_cmd", nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "command copy_text_to_clipboard_cmd missing required key text");
}

// WM_CLASS holds an instance name and a class name, and the second one is the answer:
// "gnome-terminal-server", "Gnome-terminal" gives Gnome-terminal. Terminals get ctrl+shift+v, the
// others ctrl+v. With both names empty the paste still happens and the answer is frontmost-app.
TEST(PasteIntoFrontmostApp, PastesWithTheKeysOfTheWindowInFront) {
    struct Case {
        const char* wm_class;  // what xprop prints after "WM_CLASS(STRING) = "
        const char* keys;
        const char* answer;
    };
    const Case cases[] = {
        {"\"code\", \"Code\"", "ctrl+v", "Code"},
        {"\"gnome-terminal-server\", \"Gnome-terminal\"", "ctrl+shift+v", "Gnome-terminal"},
        {"\"kitty\", \"kitty\"", "ctrl+shift+v", "kitty"},
        {"\"Navigator\", \"firefox\"", "ctrl+v", "firefox"},
        {"\"\", \"\"", "ctrl+v", "frontmost-app"},
    };
    for (const auto& c : cases) {
        FakeToolDir tools;
        auto t = tools.logging_tools();
        // Single quotes around the echoed text let the double quotes in wm_class through the
        // shell, as the real xprop prints them.
        t.xprop = tools.script("xprop", std::string("echo 'WM_CLASS(STRING) = ") + c.wm_class + "'");
        tools.use(t);
        auto pasted = paste_into_frontmost_app("  dictated text ");
        ASSERT_TRUE(pasted) << c.wm_class << ": " << pasted.error().text();
        EXPECT_EQ(*pasted, c.answer);
        EXPECT_EQ(tools.read("xclip.stdin"), "dictated text");
        // Both xdotool runs append to one log, so this fixes their order too: the window is looked
        // up first, because its class decides which keys are sent.
        EXPECT_EQ(tools.read("xdotool.args"), std::string("getactivewindow\nkey\n--clearmodifiers\n") + c.keys + "\n");
    }
}

TEST(PasteIntoFrontmostApp, FailuresGiveTheirTexts) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    tools.use(t);
    auto blank = paste_into_frontmost_app("   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "Cannot inject or paste empty voice text");
    // The blank text is refused before the window in front is even looked up.
    EXPECT_FALSE(tools.exists("xdotool.args"));

    // No window in front: still pasted, the answer is the stand-in name.
    t.xdotool = tools.script("xdotool", "printf '%s\\n' \"$@\" >> \"$LOG/xdotool.args\"\n"
                                        "[ \"$1\" = getactivewindow ] && exit 1\nexit 0");
    tools.use(t);
    auto unknown = paste_into_frontmost_app("x");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, "frontmost-app");

    // Here the lookup succeeds with window 7 and only the key press fails. What the tool wrote to
    // stderr is trimmed and put at the end of the error.
    t.xdotool = tools.script("xdotool", "[ \"$1\" = getactivewindow ] && { echo 7; exit 0; }\n"
                                        "echo '  XTEST missing  ' >&2; exit 1");
    tools.use(t);
    auto refused = paste_into_frontmost_app("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "AppleScript frontmost cursor paste failed (check Accessibility permission): XTEST missing");

    // A tool that cannot be started gets a different text from one that ran and failed.
    t.xdotool = (tools.dir() / "none").string();
    tools.use(t);
    auto missing = paste_into_frontmost_app("x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Failed invoking osascript: No such file or directory");
}

// The steps build on each other, so their order matters: firefox leaves the name empty at first
// and leaves Code in place later on. The stored name need not be the window class: konsole is
// remembered as Terminal and dev.warp.Warp as stable.
TEST(QueryFrontmostApp, RemembersOnlyTerminalsAndEditors) {
    FakeDisplay display;
    FakeToolDir tools;
    auto t = tools.logging_tools();
    // Starts from an empty name, so that the first step can tell "nothing remembered" from a value
    // set by another test.
    testing::ScopedTools<testing::LastTerminalApp> last_app({""});
    struct Step {
        const char* wm_class;
        const char* remembered;
    };
    const Step steps[] = {
        {"\"Navigator\", \"firefox\"", ""},
        {"\"code\", \"Code\"", "Code"},
        {"\"Navigator\", \"firefox\"", "Code"},  // a browser in front changes nothing
        {"\"dev.warp.Warp\", \"dev.warp.Warp\"", "stable"},
        {"\"konsole\", \"konsole\"", "Terminal"},
    };
    for (const auto& s : steps) {
        t.xprop = tools.script("xprop", std::string("echo 'WM_CLASS(STRING) = ") + s.wm_class + "'");
        tools.use(t);
        query_frontmost_app();
        EXPECT_EQ(platform::last_terminal_app(), s.remembered) << s.wm_class;
    }
    // A failed window lookup keeps the last name instead of clearing it.
    t.xdotool = tools.script("xdotool", "exit 1");
    tools.use(t);
    query_frontmost_app();
    EXPECT_EQ(platform::last_terminal_app(), "Terminal");
}

TEST(QueryFrontmostApp, SkipsWithoutADisplayAndWhileAnEarlierQueryRuns) {
    FakeToolDir tools;
    auto t = tools.logging_tools();
    tools.use(t);
    testing::ScopedTools<testing::LastTerminalApp> last_app({""});
    {
        const char* saved = ::getenv("DISPLAY");
        // Takes a copy, since the pointer from getenv need not survive the unsetenv below.
        std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
        ::unsetenv("DISPLAY");
        query_frontmost_app();
        if (keep) ::setenv("DISPLAY", keep->c_str(), 1);
        // No log means that the query returned before it started xdotool.
        EXPECT_FALSE(tools.exists("xdotool.args"));
        EXPECT_EQ(platform::last_terminal_app(), "");
    }
    FakeDisplay display;
    // The first query hangs in xdotool until released; a second one is skipped.
    t.xdotool = tools.script("xdotool", "echo run >> \"$LOG/xdotool.runs\"\n"
                                        "while [ ! -e \"$LOG/release\" ]; do sleep 0.05; done\necho 5");
    // Long enough that the waiting script is not stopped for running over its limit while the
    // second query is made.
    t.time_limit = std::chrono::seconds(30);
    tools.use(t);
    std::thread first(query_frontmost_app);
    // The log line proves that the first query is inside xdotool; without this wait the second
    // query could be the one that gets there first.
    ASSERT_TRUE(wait_for_file(tools, "xdotool.runs"));
    // Has to return without waiting for the first query, since the release file that lets that one
    // finish is written only after this call.
    query_frontmost_app();
    testing::write_file(tools.dir() / "release", "");
    first.join();
    // A single line: the second query never reached xdotool. The name checked next therefore comes
    // from the first query, which went on after its release.
    EXPECT_EQ(tools.read("xdotool.runs"), "run\n");
    EXPECT_EQ(platform::last_terminal_app(), "Code");
}

// The tick asks every few seconds: the tools run only when another window
// came to the front, and not at all while none is active.
TEST(QueryFrontmostApp, RunsTheToolsOnlyWhenTheActiveWindowChanges) {
    testing::PrivateSession session;
    ASSERT_TRUE(session.ok());
    FakeToolDir tools;
    auto t = tools.logging_tools();
    // This script prints window 5 whatever is in front, so its output cannot reveal a change; the
    // query has to notice that from the root window.
    t.xdotool = tools.script("xdotool", "echo run >> \"$LOG/xdotool.runs\"\necho 5");
    t.xprop = tools.script("xprop", "echo 'WM_CLASS(STRING) = \"code\", \"Code\"'");
    tools.use(t);
    testing::ScopedTools<testing::LastTerminalApp> last_app({""});

    {
        testing::ScopedEnv nowhere("DISPLAY", std::string(":4243"));
        // Unreachable and none are separate states: with none the query leaves the tools alone, as
        // the next checks show.
        EXPECT_EQ(platform::active_x_window().state, platform::ActiveXWindow::State::unreachable);
    }
    testing::ScopedEnv display("DISPLAY", session.display());
    EXPECT_EQ(platform::active_x_window().state, platform::ActiveXWindow::State::none);
    query_frontmost_app();
    EXPECT_EQ(tools.read("xdotool.runs"), "");
    EXPECT_EQ(platform::last_terminal_app(), "");

    set_active_window(session.display(), 0x400001);
    auto active = platform::active_x_window();
    EXPECT_EQ(active.state, platform::ActiveXWindow::State::window);
    EXPECT_EQ(active.id, 0x400001u);
    // Two queries for the same window id add one line to the log, as the second finds the window
    // unchanged.
    query_frontmost_app();
    query_frontmost_app();
    EXPECT_EQ(tools.read("xdotool.runs"), "run\n");
    EXPECT_EQ(platform::last_terminal_app(), "Code");

    set_active_window(session.display(), 0x400002);
    query_frontmost_app();
    // A new id is enough for another run, although both scripts answer exactly as before.
    EXPECT_EQ(tools.read("xdotool.runs"), "run\nrun\n");

    set_active_window(session.display(), std::nullopt);
    query_frontmost_app();
    EXPECT_EQ(platform::active_x_window().state, platform::ActiveXWindow::State::none);
    EXPECT_EQ(tools.read("xdotool.runs"), "run\nrun\n");
}

}  // namespace
}  // namespace vantrel::app
