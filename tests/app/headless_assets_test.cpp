// vantrel-desktop --headless serves the web interface to a browser: the page
// without the token, every call and event stream only with it.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/desktop_process.hpp"
#include "app/run.hpp"
#include "support/bridge_test_client.hpp"
#include "web_assets/web_assets.hpp"

namespace vantrel::app {
namespace {

using vantrel::testing::bridge_http;
using vantrel::testing::BridgeRequest;

// One request is copied over and over with only its target changed, and no token is ever set on
// it. The statuses then tell the rule apart: 200 for an embedded file, 404 for an unknown path,
// 401 for a call or the event stream.
TEST(HeadlessAssets, ThePageNeedsNoTokenAndEverythingElseDoes) {
    testing::TempHome home;
    testing::DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready());

    BridgeRequest page;
    page.method = "GET";
    page.target = "/index.html";
    auto reply = bridge_http(app.port, page);
    EXPECT_EQ(reply.status, 200);
    // Every file of the page comes from the table built into the program.
    for (std::string_view path : web_assets::asset_paths()) {
        BridgeRequest file = page;
        file.target = std::string(path);
        auto served = bridge_http(app.port, file);
        EXPECT_EQ(served.status, 200) << path;
        // The lookup runs in the test process while the body came over HTTP from the child
        // process, so equality shows the server neither cut nor altered the bytes.
        auto stored = web_assets::find_asset(path);
        ASSERT_TRUE(stored) << path;
        EXPECT_EQ(served.body, stored->body) << path;
        EXPECT_EQ(served.content_type, stored->content_type) << path;
    }
    // The page and its script, by name: a browser runs neither without them.
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    // Without this flag the loop below would pass on a table that holds no script at all.
    bool script = false;
    for (std::string_view path : web_assets::asset_paths()) {
        if (!path.ends_with(".js")) continue;
        BridgeRequest file = page;
        file.target = std::string(path);
        EXPECT_EQ(bridge_http(app.port, file).content_type, "text/javascript; charset=utf-8") << path;
        script = true;
    }
    EXPECT_TRUE(script);

    // Paths match exactly: another case, a shortened name, a trailing slash or the bare root all
    // miss. They give 404 rather than 401, even without a token.
    for (const char* target : {"/INDEX.HTML", "/index.htm", "/", "/index.html/", "/assets/none.js"}) {
        BridgeRequest other = page;
        other.target = target;
        EXPECT_EQ(bridge_http(app.port, other).status, 404) << target;
    }
    BridgeRequest call;
    call.body = R"({"cmd":"get_settings","args":{}})";
    EXPECT_EQ(bridge_http(app.port, call).status, 401);
    // Copied from the page request, so it is a GET without a token like those that got 200; only
    // the target turns the answer into 401.
    BridgeRequest events = page;
    events.target = "/events";
    EXPECT_EQ(bridge_http(app.port, events).status, 401);
}

// Asks the lookup directly, with no process or HTTP in between, so a failure here lies in the
// table itself.
TEST(HeadlessAssets, TheEmbeddedInterfaceAnswersOnlyItsPaths) {
    struct Case {
        const char* path;
        const char* content_type;
    };
    // Lookup is by full name, so when an embedded file's name changes, its row here has to change
    // with it.
    const Case served[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CvUAnDRa.js", "text/javascript; charset=utf-8"},
        {"/assets/index-DTZwFL8M.css", "text/css; charset=utf-8"},
        {"/assets/arcade-victory-BwoZE4ov.wav", "audio/wav"},
        {"/assets/rock-launch-WcLN6ugb.wav", "audio/wav"},
    };
    auto assets = [](std::string_view path) { return web_assets::find_asset(path); };
    for (const auto& c : served) {
        auto asset = assets(c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->content_type, c.content_type) << c.path;
        EXPECT_FALSE(asset->body.empty()) << c.path;
    }
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the body begins with the doctype.
    EXPECT_EQ(assets("/index.html")->body.rfind("<!doctype html>", 0), 0u);
    // The lookup does no clean-up of its own: a query string, a doubled slash or a missing leading
    // slash is enough to miss.
    for (const char* path : {"", "/", "index.html", "/Index.html", "/index.html?x=1", "//index.html",
                             "/assets/INDEX-CvUAnDRa.js", "/assets/", "/assets/index-CvUAnDRa.js.map", "/favicon.ico"})
        EXPECT_FALSE(assets(path)) << path;
}

}  // namespace
}  // namespace vantrel::app
