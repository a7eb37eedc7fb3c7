#include "platform/headless_bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "platform/bridge_test_client.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::bridge_http;
using vantrel::testing::bridge_invoke;
using vantrel::testing::BridgeEvents;
using vantrel::testing::BridgeRequest;

// A bridge with its io threads and its main loop running on a thread of its own.
class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = HeadlessBridge::create(io_, {.max_body_bytes = 4096});
        ASSERT_TRUE(created) << created.error().text();
        bridge_ = std::move(*created);
        bridge_->set_command_handler([this](CommandCall& call) {
            if (call.name == "echo") {
                call.reply.resolve(call.args);
                return true;
            }
            if (call.name == "fail") {
                call.reply.reject("it failed");
                return true;
            }
            if (call.name == "later") {
                // Answered from another thread, as asynchronous commands are.
                std::thread([reply = call.reply] { reply.resolve_json_text("42"); }).detach();
                return true;
            }
            if (call.name == "dropped") return true;  // never answers
            if (call.name == "main_thread") {
                call.reply.resolve(nlohmann::json(std::this_thread::get_id() == main_id_));
                return true;
            }
            return false;
        });
        io_thread_ = std::thread([this] { io_.run(); });
        main_thread_ = std::thread([this] {
            main_id_ = std::this_thread::get_id();
            (void)bridge_->run();
        });
    }
    void TearDown() override {
        if (bridge_) {
            bridge_->exit(0);
            bridge_->stop();
        }
        if (main_thread_.joinable()) main_thread_.join();
        work_.reset();
        io_.stop();
        if (io_thread_.joinable()) io_thread_.join();
        bridge_.reset();
    }
    std::uint16_t port() const { return bridge_->port(); }
    std::string token() const { return bridge_->token(); }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::unique_ptr<HeadlessBridge> bridge_;
    std::thread io_thread_, main_thread_;
    std::thread::id main_id_;
};

TEST_F(BridgeFixture, AnswersCallsWithTheirOutcome) {
    struct Case {
        std::string cmd;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"echo", {{"ok", true}, {"value", {{"a", 1}}}}},
        {"fail", {{"ok", false}, {"error", "it failed"}}},
        {"later", {{"ok", true}, {"value", 42}}},
        {"nope", {{"ok", false}, {"error", "Command nope not found"}}},
        {"dropped", {{"ok", false}, {"error", "The command ended without an answer"}}},
        {"main_thread", {{"ok", true}, {"value", true}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge_invoke(port(), token(), c.cmd, {{"a", 1}}), c.expected) << c.cmd;
    }
}

TEST_F(BridgeFixture, RefusesCallsWithoutTheTokenOrFromAnotherOrigin) {
    const std::string body = R"({"cmd":"echo","args":{}})";
    const std::string host_ok = "127.0.0.1:" + std::to_string(port());
    struct Case {
        std::string name;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> host;
        int status;
    };
    const Case cases[] = {
        {"no token", "/invoke", {}, std::nullopt, 401},
        {"wrong token", "/invoke", {{"Authorization", "Bearer " + std::string(64, '0')}}, std::nullopt, 401},
        {"token prefix", "/invoke", {{"Authorization", "Bearer " + token().substr(0, 10)}}, std::nullopt, 401},
        {"not bearer", "/invoke", {{"Authorization", "Basic " + token()}}, std::nullopt, 401},
        {"bearer", "/invoke", {{"Authorization", "Bearer " + token()}}, std::nullopt, 200},
        {"query token", "/invoke?token=" + token(), {}, std::nullopt, 200},
        {"localhost host", "/invoke?token=" + token(), {}, "localhost:" + std::to_string(port()), 200},
        {"foreign host", "/invoke?token=" + token(), {}, "evil.example:" + std::to_string(port()), 403},
        {"host without port", "/invoke?token=" + token(), {}, "127.0.0.1", 403},
        {"same origin", "/invoke?token=" + token(), {{"Origin", "http://" + host_ok}}, std::nullopt, 200},
        {"foreign origin", "/invoke?token=" + token(), {{"Origin", "http://evil.example"}}, std::nullopt, 403},
        {"null origin", "/invoke?token=" + token(), {{"Origin", "null"}}, std::nullopt, 403},
    };
    for (const auto& c : cases) {
        BridgeRequest r;
        r.target = c.target;
        r.body = body;
        r.headers = c.headers;
        r.host = c.host;
        EXPECT_EQ(bridge_http(port(), r).status, c.status) << c.name;
    }
}

TEST_F(BridgeFixture, RefusesMalformedRequests) {
    auto auth = std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token()}};
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"not json", "POST", "/invoke", "{", 400},
        {"no cmd", "POST", "/invoke", R"({"args":{}})", 400},
        {"cmd not a string", "POST", "/invoke", R"({"cmd":5})", 400},
        {"duplicate member", "POST", "/invoke", R"({"cmd":"echo","cmd":"fail"})", 400},
        {"get invoke", "GET", "/invoke", "", 405},
        {"too large", "POST", "/invoke", std::string(8192, ' '), 413},
        {"unknown path", "GET", "/nothing", "", 404},
        {"events without upgrade", "GET", "/events", "", 400},
    };
    for (const auto& c : cases) {
        BridgeRequest r;
        r.method = c.method;
        r.target = c.target;
        r.body = c.body;
        r.headers = auth;
        EXPECT_EQ(bridge_http(port(), r).status, c.status) << c.name;
    }
    // Arguments that are not an object reach the handler as they are.
    BridgeRequest r;
    r.body = R"({"cmd":"echo","args":[1,2]})";
    r.headers = auth;
    EXPECT_EQ(bridge_http(port(), r).json()["value"], nlohmann::json::array({1, 2}));
}

TEST_F(BridgeFixture, PushesEventsToEveryPageAndListener) {
    BridgeEvents page1(port(), token());
    BridgeEvents page2(port(), token());
    std::vector<std::string> heard;
    bridge_->listen("tabberly://state", [&](std::string_view, const std::string& payload) { heard.push_back(payload); });

    ASSERT_TRUE(bridge_->emit("tabberly://state", R"({"connected":false,"name":"时钟"})"));
    for (auto* page : {&page1, &page2}) {
        auto e = page->next();
        ASSERT_TRUE(e);
        EXPECT_EQ((*e)["event"], "tabberly://state");
        EXPECT_EQ((*e)["payload"]["name"], "时钟");
    }
    EXPECT_EQ(heard, std::vector<std::string>{R"({"connected":false,"name":"时钟"})"});

    EXPECT_FALSE(bridge_->emit("tabberly://bad name", "{}"));
    EXPECT_FALSE(bridge_->emit("", "{}"));
}

TEST_F(BridgeFixture, RefusesEventSocketsWithoutTheToken) {
    EXPECT_ANY_THROW(BridgeEvents(port(), "wrong"));
}

TEST_F(BridgeFixture, ServesAssetsOnlyThroughTheResolver) {
    BridgeRequest r;
    r.method = "GET";
    r.target = "/index.html";
    EXPECT_EQ(bridge_http(port(), r).status, 404);
    bridge_->set_asset_resolver([](std::string_view path) -> std::optional<WebViewApp::Asset> {
        if (path == "/index.html") return WebViewApp::Asset{"text/html", "<p>hi</p>"};
        return std::nullopt;
    });
    auto reply = bridge_http(port(), r);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<p>hi</p>");
}

TEST(HeadlessBridge, RunEndsWithTheExitCodeAndAFailedSetupEndsIt) {
    boost::asio::io_context io;
    auto bridge = HeadlessBridge::create(io);
    ASSERT_TRUE(bridge);
    (*bridge)->post_main([&] { (*bridge)->exit(7); });
    auto code = (*bridge)->run();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);

    auto second = HeadlessBridge::create(io);
    ASSERT_TRUE(second);
    (*second)->set_setup([](WebViewApp&) -> Status { return make_error("no tray"); });
    auto failed = (*second)->run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "no tray");
}

}  // namespace
}  // namespace vantrel::platform
