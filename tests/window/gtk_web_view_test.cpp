// The window's web view under a private Xvfb: a page served from the asset
// resolver calls commands through the script message handler, gets answers
// and events through its dispatcher, keeps its own origin, and a close
// request reaches the window event handler.
#include "window/gtk_web_view.hpp"

#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "support/eventually.hpp"
#include "support/lsan_desktop.hpp"
#include "support/proc_tree.hpp"
#include "support/temp_home.hpp"
#include "support/x11_session.hpp"

namespace vantrel::window {
namespace {

using namespace vantrel::platform;

using vantrel::testing::PrivateSession;
using vantrel::testing::TempHome;
using vantrel::testing::XClient;

// A module script runs only after the document is parsed, so the script can read the element `t`
// at once. Its Chinese text shows whether UTF-8 survives the way from the resolver to the page and
// back in a report.
constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>t</title>
<script type="module" src="/app.js"></script></head>
<body style="background:#ff5500"><p id="t">页面</p></body></html>)";

constexpr std::string_view kScript = R"(
let nextId = 1;
const pending = new Map();
const events = [];
window.__vantrel_dispatch = (m) => {
  if (typeof m.event === 'string') {
    events.push({ event: m.event, payload: m.payload });
    if (m.event === 'test://ping') report('events', events);
    return;
  }
  const p = pending.get(m.id);
  if (!p) return;
  pending.delete(m.id);
  if (m.ok) p.resolve(m.value); else p.reject(new Error(m.error));
};
function post(message) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.vantrel.postMessage(Object.assign({ id }, message));
  });
}
function invoke(cmd, args) { return post({ cmd, args }); }
function report(step, value) { return invoke('report', { step, value }); }
async function failure(p) { try { await p; return 'no error'; } catch (e) { return e.message; } }
(async () => {
  const hello = await invoke('hello', { n: 41 });
  const noArgs = await post({ cmd: 'hello' });
  const failed = await failure(invoke('fail', {}));
  const missing = await failure(invoke('nope', {}));
  const badArgs = await failure(post({ cmd: 'hello', args: [1] }));
  const badCmd = await failure(post({ cmd: 7 }));
  let storage = '';
  try { localStorage.setItem('k', 'v'); storage = localStorage.getItem('k'); } catch (e) { storage = String(e); }
  const missingAsset = await fetch('/missing.js').then((r) => String(r.status), () => 'refused');
  await report('done', { hello, noArgs, failed, missing, badArgs, badCmd, storage,
                         secure: window.isSecureContext, origin: location.origin,
                         text: document.getElementById('t').textContent, missingAsset });
  location.href = 'http://127.0.0.1:9/elsewhere';
  setTimeout(() => report('still-here', location.href), 700);
})();
)";

// GTK keeps its display for the life of the process, so every test of this
// program shares one private display and bus.
PrivateSession& shared_session() {
    // Built on the first call and kept until the process exits, so the display outlives each test
    // that uses it.
    static PrivateSession session;
    return session;
}

class GtkWebViewTest : public ::testing::Test {
protected:
    // The environment must be set before a test creates its app, because GTK reads DISPLAY when it
    // opens the display. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(session_.ok()) << "Xvfb or dbus-daemon did not start";
        ::setenv("DISPLAY", session_.display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_.bus_address().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    PrivateSession& session_ = shared_session();
    // A new home for each test, so data and cache written by one are not seen by the next.
    TempHome home_;
};

// Runs the app until something ends it, or a minute passes (exit code 3).
auto run_within_a_minute(GtkWebViewApp& app) {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        // At most 1200 sleeps of 100 ms, about 120 seconds, before the app is told to exit with
        // code 3. The short sleeps let the thread notice `finished` within about 100 ms, so a
        // quick test is not held up by the join.
        for (int i = 0; i < 1200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) app.exit(3);
    });
    auto code = app.run();
    // Set before the join, or the watchdog would wait out its whole time and then call exit on an
    // app that has already stopped.
    finished = true;
    watchdog.join();
    return code;
}

TEST_F(GtkWebViewTest, PageCallsCommandsGetsEventsAndStaysOnItsOrigin) {
    GtkWebViewOptions options;
    options.application_id = "vantrel-gtk-test";
    // The title is also how the X client below finds the window, so the two strings must stay the
    // same.
    options.window.title = "GTK web view test";
    options.data_dir = home_.path() / "data";
    options.cache_dir = home_.path() / "cache";
    auto created = GtkWebViewApp::create(options);
    ASSERT_TRUE(created) << created.error().text();
    GtkWebViewApp& app = **created;

    // Only two paths resolve. For the rest the empty result makes the page's fetch of /missing.js
    // fail outright, with no status to read, which the script reports as 'refused'.
    app.set_asset_resolver([](std::string_view path) -> std::optional<WebViewApp::Asset> {
        if (path == "/index.html") return WebViewApp::Asset{"text/html; charset=utf-8", std::string(kPage)};
        if (path == "/app.js") return WebViewApp::Asset{"text/javascript; charset=utf-8", std::string(kScript)};
        return std::nullopt;
    });

    // Written in the command handler and read only after the run has ended, so it has no lock. The
    // flags below are atomic because `hidden` is set by a helper thread and `main_thread_only`
    // guards the very assumption about which thread calls the handler.
    std::map<std::string, nlohmann::json> reports;
    std::vector<std::thread> helpers;
    std::atomic<bool> hidden{false};
    std::atomic<bool> main_thread_only{true};
    std::string display = session_.display();
    app.set_window_event_handler([](AppWindow& window, WindowEvent& event) {
        // Preventing the close and hiding instead leaves the window object in place, so the end of
        // the test can still ask whether it is visible.
        event.prevent_close();
        (void)window.hide();
    });
    // Returning true means the command was taken, even if its reply comes later from another
    // thread. Returning false leaves the answer to the app, which rejects the call with "Command
    // nope not found".
    app.set_command_handler([&](CommandCall& call) {
        if (!app.on_main_thread()) main_thread_only = false;
        if (call.name == "hello") {
            // A call without args falls back to 0 here, so the page gets n = 1 for it, against 42
            // for the call that sent 41. The reply is copied into the helper thread, since `call`
            // is only a reference to the handler's argument.
            int n = call.args.value("n", 0);
            // Answered from another thread, as asynchronous commands are.
            helpers.emplace_back([reply = call.reply, n] { reply.resolve(nlohmann::json{{"n", n + 1}}); });
            return true;
        }
        if (call.name == "fail") {
            call.reply.reject("it failed");
            return true;
        }
        if (call.name != "report") return false;
        std::string step = call.args.value("step", "");
        reports[step] = call.args.value("value", nlohmann::json());
        call.reply.resolve(nlohmann::json());
        if (step == "done") {
            // Sent off the main thread to show that events may come from any helper. Of the three
            // states 1, 1, 2 the page should see 1 and 2; the ping comes last, so its arrival
            // means that the states before it have been handled.
            helpers.emplace_back([&app] {
                // A state equal to the one the page holds is not sent again.
                (void)app.emit("tabberly://state", "{\"n\":1}");
                (void)app.emit("tabberly://state", "{\"n\":1}");
                (void)app.emit("tabberly://state", "{\"n\":2}");
                (void)app.emit("test://ping", "{\"x\":\"\\u00e9t\\u00e9\"}");
            });
        } else if (step == "still-here") {
            // Acts as the window manager from a second X connection: it finds the window by title,
            // asks it to close and then waits for the event handler to hide it. The display name
            // is captured by value, so the thread doesn't touch the fixture.
            helpers.emplace_back([&app, &hidden, display] {
                XClient x(display);
                Window w;
                if (x.wait_for_window("GTK web view test", w, std::chrono::seconds(30))) x.request_close(w);
                // The hide happens on the app's own thread some time after the request, so it is
                // polled for up to 30 seconds. If the window is null or never hides, `hidden`
                // stays false and the check after the run fails.
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                auto window = app.window("main");
                while (window && std::chrono::steady_clock::now() < until) {
                    if (!window->is_visible()) {
                        hidden = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                // Reached on success and on timeout alike, so the run ends here and the checks
                // below name what went wrong instead of the watchdog's code 3.
                app.exit(0);
            });
        }
        return true;
    });
    auto code = run_within_a_minute(app);
    // The helpers use `app`, `hidden` and other locals by reference, so they must finish before
    // any assertion can return from the test. A joinable std::thread that is destroyed ends the
    // whole process.
    for (auto& t : helpers) t.join();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "the page did not finish in time";
    EXPECT_TRUE(main_thread_only);

    ASSERT_TRUE(reports.count("done"));
    const auto& done = reports["done"];
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(done["hello"], (nlohmann::json{{"n", 42}}));
    EXPECT_EQ(done["noArgs"], (nlohmann::json{{"n", 1}}));
    EXPECT_EQ(done["failed"], "it failed");
    EXPECT_EQ(done["missing"], "Command nope not found");
    EXPECT_EQ(done["badArgs"], "`args` must be an object");
    EXPECT_EQ(done["badCmd"], "`cmd` must be a string");
    EXPECT_EQ(done["storage"], "v");
    EXPECT_EQ(done["secure"], true);
    EXPECT_EQ(done["origin"], "vantrel://localhost");
    EXPECT_EQ(done["text"], "页面");
    EXPECT_EQ(done["missingAsset"], "refused");
    ASSERT_TRUE(reports.count("events"));
    EXPECT_EQ(reports["events"], (nlohmann::json{{{"event", "tabberly://state"}, {"payload", {{"n", 1}}}},
                                                 {{"event", "tabberly://state"}, {"payload", {{"n", 2}}}},
                                                 {{"event", "test://ping"}, {"payload", {{"x", "été"}}}}}));
    ASSERT_TRUE(reports.count("still-here"));
    // The script set location.href to an http address, yet 700 ms later it still runs and sees its
    // first address: the navigation was refused and the page not unloaded.
    EXPECT_EQ(reports["still-here"], "vantrel://localhost/index.html");
    EXPECT_TRUE(hidden) << "the close request did not hide the window";
    ASSERT_NE(app.window("main"), nullptr);
    EXPECT_FALSE(app.window("main")->is_visible());
}

TEST_F(GtkWebViewTest, TrayIconIsWrittenAsAPrivatePng) {
    GtkWebViewOptions options;
    options.cache_dir = home_.path() / "cache";
    auto created = GtkWebViewApp::create(options);
    ASSERT_TRUE(created) << created.error().text();
    Tray* tray = (*created)->tray();
    ASSERT_NE(tray, nullptr);
    auto open = tray->create_item("open", "Open", true);
    auto mute = tray->create_check_item("mute", "Mute", true, false);
    ASSERT_TRUE(open && mute);
    TrayIconSpec spec;
    spec.id = "test-tray";
    spec.icon.width = 2;
    spec.icon.height = 1;
    // Two pixels of four bytes each, red, green, blue, alpha: 2 x 1 x 4 = 8. The second has an
    // alpha below 255, so lost transparency would show.
    spec.icon.rgba = {255, 85, 0, 255, 9, 10, 12, 240};
    spec.tooltip = "Test";
    // A null entry between two items is part of the test: create_icon must accept it.
    spec.menu = {*open, nullptr, *mute};
    ASSERT_TRUE(tray->create_icon(spec));
    // Both items are changed after the icon was created with them, so the calls must also work on
    // a menu already in use.
    ASSERT_TRUE((*mute)->set_checked(true));
    ASSERT_TRUE((*open)->set_text("Öffnen"));

    // The name comes from the cache directory and the icon's id, so spec.id and this path must
    // agree.
    auto file = home_.path() / "cache/tray/test-tray.png";
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: the owner alone may read and
    // write the file, and below, enter its directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 2);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    EXPECT_EQ(px[0], 255);
    // Byte 7 is the second pixel's alpha, 4 + 3; it must come back as 240, as given in the spec.
    EXPECT_EQ(px[7], 240);
    g_object_unref(pixbuf);

    // The id becomes part of a file name, and this one would place the PNG outside the tray
    // directory, so create_icon must refuse it.
    spec.id = "../escape";
    EXPECT_FALSE(tray->create_icon(spec));

    // The session bus has no StatusNotifier host: the library falls back to
    // an old-style tray icon, which must run without harm for a while.
    std::thread stopper([&app = **created] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        app.exit(0);
    });
    auto code = (*created)->run();
    stopper.join();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

// Both counts cover descendants of this test process only, so web views run by other programs on
// the machine don't disturb them.
int web_processes() { return vantrel::testing::descendants_named(::getpid(), "WebKitWebProcess"); }
int network_processes() { return vantrel::testing::descendants_named(::getpid(), "WebKitNetworkProcess"); }

// A page that reports each load after a call has been answered; `extra` runs
// first.
std::string reporting_script(std::string_view extra) {
    // `extra` is placed after invoke and report are defined and before the first call. It can
    // therefore use both, and a hook it installs is in place before the page reports 'loaded',
    // which is what makes the handlers hide the window.
    return std::string(R"(
let nextId = 1;
const pending = new Map();
window.__vantrel_dispatch = (m) => {
  const p = pending.get(m.id);
  if (!p) return;
  pending.delete(m.id);
  if (m.ok) p.resolve(m.value); else p.reject(new Error(m.error));
};
function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.vantrel.postMessage({ id, cmd, args });
  });
}
function report(step, value) { return invoke('report', { step, value }); }
)") + std::string(extra) + R"(
invoke('hello', { n: 1 }).then((v) => report('loaded', v));
)";
}

// Runs the app with the page until the handler ends it (or a minute passes).
int run_page(GtkWebViewApp& app, const std::string& script) {
    app.set_asset_resolver([script](std::string_view path) -> std::optional<WebViewApp::Asset> {
        if (path == "/index.html") return WebViewApp::Asset{"text/html; charset=utf-8", std::string(kPage)};
        if (path == "/app.js") return WebViewApp::Asset{"text/javascript; charset=utf-8", script};
        return std::nullopt;
    });
    auto code = run_within_a_minute(app);
    // -1 stands for a run that failed, apart from 0 for a normal end and 3 from the watchdog.
    return code ? *code : -1;
}

GtkWebViewOptions dropping_options(const TempHome& home) {
    GtkWebViewOptions options;
    options.application_id = "vantrel-gtk-test";
    options.window.title = "GTK web view drop test";
    options.data_dir = home.path() / "data";
    options.cache_dir = home.path() / "cache";
    // Short enough for a test to sit through; the default, checked further down, is 120 seconds.
    options.drop_hidden_view_after = std::chrono::seconds(1);
    return options;
}

TEST_F(GtkWebViewTest, HiddenViewIsDroppedAndBuiltAfreshOnShow) {
    auto created = GtkWebViewApp::create(dropping_options(home_));
    ASSERT_TRUE(created) << created.error().text();
    GtkWebViewApp& app = **created;

    std::vector<nlohmann::json> loads;
    // The -1 values can't pass the checks for 0, so a helper that never ran is not taken for a
    // view that was dropped.
    int web_while_shown = 0, web_after_drop = -1, network_after_drop = -1;
    std::vector<std::thread> helpers;
    app.set_command_handler([&](CommandCall& call) {
        if (call.name == "hello") {
            call.reply.resolve(nlohmann::json{{"n", call.args.value("n", 0) + 1}});
            return true;
        }
        if (call.name != "report") return false;
        // Answered before the window is hidden, because a page call still waiting for its answer
        // keeps the view from being dropped.
        call.reply.resolve(nlohmann::json());
        loads.push_back(call.args.value("value", nlohmann::json()));
        // The first report comes from the original page and hides the window; the second can only
        // come from a page loaded again, and it ends the run.
        if (loads.size() == 1) {
            web_while_shown = web_processes();
            (void)app.window("main")->hide();
            // Waits up to 60 seconds for both kinds of process to end. The counts are taken again
            // afterwards, so a timeout shows up as a nonzero number in the checks, and the window
            // is shown either way so that the run can go on.
            helpers.emplace_back([&] {
                (void)vantrel::testing::eventually([] { return web_processes() == 0 && network_processes() == 0; },
                                                   std::chrono::seconds(60), std::chrono::milliseconds(50));
                web_after_drop = web_processes();
                network_after_drop = network_processes();
                // Shown again from another thread, as the tray's entry does.
                (void)app.window("main")->show();
            });
        } else {
            app.exit(0);
        }
        return true;
    });
    int code = run_page(app, reporting_script(""));
    for (auto& t : helpers) t.join();
    EXPECT_EQ(code, 0) << "the page did not come back after showing the window";
    EXPECT_GE(web_while_shown, 1);
    EXPECT_EQ(web_after_drop, 0) << "the hidden view's web process did not end";
    EXPECT_EQ(network_after_drop, 0) << "the hidden view's network process did not end";
    ASSERT_EQ(loads.size(), 2u);
    // The value is the answer to `hello`, 1 + 1 = 2, so the rebuilt page has both sent a call and
    // received its reply.
    EXPECT_EQ(loads[1], (nlohmann::json{{"n", 2}})) << "the rebuilt page's call was not answered";
    EXPECT_TRUE(app.window("main")->is_visible());
    // The app object is still alive after its run, and so is the web process of the view built on
    // show.
    EXPECT_GE(web_processes(), 1);
}

TEST_F(GtkWebViewTest, HiddenViewIsKeptWhileThePageHasUnsavedEdits) {
    auto created = GtkWebViewApp::create(dropping_options(home_));
    ASSERT_TRUE(created) << created.error().text();
    GtkWebViewApp& app = **created;

    std::atomic<int> probes{0};
    std::vector<std::thread> helpers;
    app.set_command_handler([&](CommandCall& call) {
        if (call.name == "hello") {
            call.reply.resolve(nlohmann::json{{"n", 2}});
            return true;
        }
        if (call.name != "report") return false;
        call.reply.resolve(nlohmann::json());
        const std::string step = call.args.value("step", "");
        // Counts how often the page was asked about unsaved edits, since the hook reports each
        // question.
        if (step == "probed") ++probes;
        if (step == "loaded") {
            (void)app.window("main")->hide();
            // Ends the run once the web process is gone or 60 seconds have passed. The exit code
            // is 0 in both cases, so the process count after the run is what tells them apart.
            helpers.emplace_back([&] {
                (void)vantrel::testing::eventually([] { return web_processes() == 0; }, std::chrono::seconds(60),
                                                   std::chrono::milliseconds(50));
                app.exit(0);
            });
        }
        return true;
    });
    // Unsaved edits at the first question, none at the second.
    int code = run_page(app, reporting_script(R"(
let asked = 0;
window.__vantrel_has_unsaved_edits = () => { asked += 1; report('probed', asked); return asked < 2; };
)"));
    for (auto& t : helpers) t.join();
    EXPECT_EQ(code, 0);
    // The first question answers true (1 < 2) and must keep the view; the second answers false (2
    // < 2) and lets it go. Fewer than two reports would mean that the first answer was not
    // respected.
    EXPECT_GE(probes.load(), 2) << "the view was dropped while the page had unsaved edits";
    EXPECT_EQ(web_processes(), 0) << "the view was kept once the edits were gone";
}

TEST_F(GtkWebViewTest, HiddenViewIsKeptWhileACallSentDuringTheProbeWaits) {
    // One drop delay. The hold below is measured in these rounds, so shortening it shortens the
    // whole test in step.
    constexpr std::chrono::milliseconds kRound{200};
    GtkWebViewOptions options = dropping_options(home_);
    options.drop_hidden_view_after = kRound;
    auto created = GtkWebViewApp::create(options);
    ASSERT_TRUE(created) << created.error().text();
    GtkWebViewApp& app = **created;

    std::atomic<int> web_while_held{-1};
    // Stays null if the page never reports 'answered'. Looking up a key then gives null, and the
    // comparisons below fail instead of throwing.
    nlohmann::json answer;  // main thread
    std::vector<std::thread> helpers;
    app.set_command_handler([&](CommandCall& call) {
        if (call.name == "hello") {
            call.reply.resolve(nlohmann::json{{"n", 2}});
            return true;
        }
        if (call.name == "hold") {
            // Answered only after several drop rounds have come and gone.
            helpers.emplace_back([&, reply = call.reply] {
                // 8 x 200 ms = 1600 ms, enough for several rounds to try to drop the view while
                // this call is open.
                std::this_thread::sleep_for(kRound * 8);
                // Must be read before the reply is resolved: from then on the view may be dropped,
                // and the count could already be 0.
                web_while_held = web_processes();
                reply.resolve(nlohmann::json{{"held", true}});
                (void)vantrel::testing::eventually([] { return web_processes() == 0; }, std::chrono::seconds(60),
                                                   std::chrono::milliseconds(50));
                app.exit(0);
            });
            // Taken but not yet answered: this is the open call that has to keep the view alive.
            return true;
        }
        if (call.name != "report") return false;
        call.reply.resolve(nlohmann::json());
        const std::string step = call.args.value("step", "");
        // Hiding starts the drop rounds, whose first question makes the page send `hold`.
        if (step == "loaded") (void)app.window("main")->hide();
        if (step == "answered") answer = call.args.value("value", nlohmann::json());
        return true;
    });
    // The first question sends a call and answers "no edits" before that call
    // is answered; `asked` tells whether the page was asked again meanwhile.
    int code = run_page(app, reporting_script(R"(
let asked = 0;
window.__vantrel_has_unsaved_edits = () => {
  asked += 1;
  if (asked === 1) invoke('hold', {}).then((v) => report('answered', { v, asked }));
  return false;
};
)"));
    for (auto& t : helpers) t.join();
    EXPECT_EQ(code, 0);
    EXPECT_GE(web_while_held.load(), 1) << "the view was dropped while a call of its page waited";
    EXPECT_EQ(answer["v"], (nlohmann::json{{"held", true}})) << "the call lost its answer";
    // The page reads `asked` when its reply arrives, so 1 means that no further question came
    // during the 1600 ms wait.
    EXPECT_EQ(answer["asked"], 1) << "the page was asked again while its call waited";
    EXPECT_EQ(web_processes(), 0) << "the view was kept once the call was answered";
}

TEST(GtkHiddenViewDelay, ReadsWholeSecondsElseTheDefault) {
    using namespace std::chrono_literals;
    // Whole seconds from 0 to 86400, a full day, are taken as they are. Anything else gives the
    // default of 120 s and is not clamped: 86401 becomes 120 s, not 86400 s. Signs, spaces,
    // fractions and units are refused too, so the text must be digits only.
    const std::pair<std::optional<std::string>, std::chrono::milliseconds> cases[] = {
        {std::nullopt, 120s}, {"", 120s},     {"0", 0s},         {"1", 1s},      {"300", 300s},
        {"86400", 86400s},    {"86401", 120s}, {"999999", 120s}, {"-1", 120s},   {"1.5", 120s},
        {" 5", 120s},         {"5s", 120s},    {"abc", 120s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(hidden_view_delay(text).count(), expected.count()) << text.value_or("(unset)");
}

TEST(GtkPageMessages, ReadsIdCommandAndArguments) {
    struct Case {
        std::string text;
        bool answerable;
        std::uint64_t id;
        std::string cmd;
        std::optional<std::string> problem;
    };
    // Three outcomes. A sound message gives id and command; one with a usable id but a bad `cmd`
    // or `args` still gives the id plus a problem text, so the page's promise can be rejected;
    // without a usable id there is nobody to answer and nothing is returned. The largest id
    // accepted is 2^53 = 9007199254740992, up to which a JavaScript number holds each whole number
    // exactly; one more is refused, as is a repeated `id` key.
    const Case cases[] = {
        {R"({"id":1,"cmd":"get_settings","args":{}})", true, 1, "get_settings", std::nullopt},
        {R"({"id":9007199254740992,"cmd":"x"})", true, 9007199254740992ull, "x", std::nullopt},
        {R"({"id":2,"cmd":"x","args":null})", true, 2, "x", std::nullopt},
        {R"({"id":3,"cmd":"x","args":[1]})", true, 3, "", "`args` must be an object"},
        {R"({"id":4})", true, 4, "", "`cmd` must be a string"},
        {R"({"id":5,"cmd":null})", true, 5, "", "`cmd` must be a string"},
        {R"({"id":1.5,"cmd":"x"})", false, 0, "", std::nullopt},
        {R"({"id":-1,"cmd":"x"})", false, 0, "", std::nullopt},
        {R"({"id":9007199254740993,"cmd":"x"})", false, 0, "", std::nullopt},
        {R"({"id":"1","cmd":"x"})", false, 0, "", std::nullopt},
        {R"({"cmd":"x"})", false, 0, "", std::nullopt},
        {R"({"id":1,"id":2,"cmd":"x"})", false, 0, "", std::nullopt},
        {R"([1])", false, 0, "", std::nullopt},
        {"", false, 0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = parse_page_message(c.text);
        ASSERT_EQ(static_cast<bool>(m), c.answerable) << c.text;
        // An unanswerable message has no fields to compare, so reading through `m` has to stop
        // here.
        if (!m) continue;
        EXPECT_EQ(m->id, c.id) << c.text;
        EXPECT_EQ(m->problem, c.problem) << c.text;
        // With a problem set the command is not compared: the `[1]` case names "x" in its text but
        // lists an empty command.
        if (!c.problem) {
            EXPECT_EQ(m->cmd, c.cmd) << c.text;
        }
    }
    auto m = parse_page_message(R"({"id":7,"cmd":"save","args":{"settings":{"language":"zh-TW"}}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->args["settings"]["language"], "zh-TW");
    // The JSON goes into the script unchanged as the argument. The `&&` guard makes the script do
    // nothing, instead of throwing, while the page has not yet defined its dispatcher.
    EXPECT_EQ(page_dispatch_script(R"({"id":1,"ok":true,"value":null})"),
              R"(window.__vantrel_dispatch&&window.__vantrel_dispatch({"id":1,"ok":true,"value":null}))");
}

}  // namespace
}  // namespace vantrel::window
