// vantrel-desktop --headless serves the web interface to a browser: the page
// without the token, every call and event stream only with it.
#include <gtest/gtest.h>

#include "app/desktop_process.hpp"
#include "app/run.hpp"
#include "platform/bridge_test_client.hpp"

namespace vantrel::app {
namespace {

using vantrel::testing::bridge_http;
using vantrel::testing::BridgeRequest;

TEST(HeadlessAssets, ThePageNeedsNoTokenAndEverythingElseDoes) {
    testing::TempHome home;
    testing::DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready());

    BridgeRequest page;
    page.method = "GET";
    page.target = "/index.html";
    auto reply = bridge_http(app.port, page);
    EXPECT_EQ(reply.status, 200);
    auto served = embedded_assets()("/index.html");
    ASSERT_TRUE(served);
    EXPECT_EQ(reply.body, served->body);

    for (const char* target : {"/INDEX.HTML", "/index.htm", "/", "/index.html/", "/assets/none.js"}) {
        BridgeRequest other = page;
        other.target = target;
        EXPECT_EQ(bridge_http(app.port, other).status, 404) << target;
    }
    BridgeRequest call;
    call.body = R"({"cmd":"get_settings","args":{}})";
    EXPECT_EQ(bridge_http(app.port, call).status, 401);
    BridgeRequest events = page;
    events.target = "/events";
    EXPECT_EQ(bridge_http(app.port, events).status, 401);
}

TEST(HeadlessAssets, TheEmbeddedInterfaceAnswersOnlyItsPaths) {
    auto assets = embedded_assets();
    auto page = assets("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->body.rfind("<!doctype html>", 0), 0u);
    for (const char* path : {"", "/", "index.html", "/Index.html", "/index.html?x=1", "//index.html"})
        EXPECT_FALSE(assets(path)) << path;
}

}  // namespace
}  // namespace vantrel::app
