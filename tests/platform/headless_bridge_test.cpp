#include "platform/headless_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "support/bridge_fixture.hpp"
#include "support/bridge_test_client.hpp"
#include "support/eventually.hpp"
#include "support/socket_ends.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::bridge_http;
using vantrel::testing::bridge_invoke;
using vantrel::testing::BridgeEvents;
using vantrel::testing::BridgeRequest;

using vantrel::testing::BridgeFixture;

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

TEST_F(BridgeFixture, AcceptedConnectionsSendSmallWritesAtOnce) {
    const int client = vantrel::testing::connect_loopback(port());
    ASSERT_GE(client, 0);
    int server_fd = -1;
    // The descriptor shows as soon as it is accepted, its option a moment later.
    EXPECT_TRUE(vantrel::testing::eventually([&] {
        server_fd = vantrel::testing::server_end_of(client, port());
        return server_fd >= 0 && vantrel::testing::sends_small_writes_at_once(server_fd);
    }));
    ::close(client);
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

// The answer's head as it goes out, for each way a body may come (by its
// length, in chunks) and for both versions of HTTP/1.
TEST_F(BridgeFixture, AnswerHeadsByVersionAndBodyForm) {
    using vantrel::testing::RawConnection;
    const std::string host = "127.0.0.1:" + std::to_string(port());
    const std::string auth = "Authorization: Bearer " + token() + "\r\n";
    const std::string body = R"({"cmd":"echo","args":{"a":1}})";
    const std::string answer = R"({"ok":true,"value":{"a":1}})";
    char size_hex[16];
    std::snprintf(size_hex, sizeof size_hex, "%zx", body.size());
    const struct {
        const char* name;
        std::string request;
        std::string head;
    } cases[] = {
        {"1.1 by length, closing",
         "POST /invoke HTTP/1.1\r\nHost: " + host + "\r\n" + auth + "Connection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body,
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
             std::to_string(answer.size()) + "\r\n\r\n"},
        {"1.1 in chunks, closing",
         "POST /invoke HTTP/1.1\r\nHost: " + host + "\r\n" + auth +
             "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + size_hex + "\r\n" + body +
             "\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
             std::to_string(answer.size()) + "\r\n\r\n"},
        {"1.0 without keep-alive",
         "POST /invoke HTTP/1.0\r\nHost: " + host + "\r\n" + auth + "Content-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body,
         "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\nContent-Length: " +
             std::to_string(answer.size()) + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(port());
        ASSERT_TRUE(raw.send_all(c.request));
        auto got = raw.read_until_closed(std::chrono::seconds(30));
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(got.bytes, c.head + answer);
    }
    // A kept 1.0 connection is told so, and answers a second call.
    RawConnection kept(port());
    const std::string keep_request = "POST /invoke HTTP/1.0\r\nHost: " + host + "\r\n" + auth +
                                     "Connection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\n\r\n" + body;
    for (int call = 0; call < 2; ++call) {
        ASSERT_TRUE(kept.send_all(keep_request));
        auto reply = kept.read_reply(std::chrono::seconds(30));
        ASSERT_TRUE(reply) << call;
        EXPECT_EQ(reply->json(), (nlohmann::json{{"ok", true}, {"value", {{"a", 1}}}}));
    }
}

// However the bytes of calls arrive (a body split from its head, two calls
// in one packet), each call is answered once and in order; an answer larger
// than the socket takes at once still arrives whole.
TEST_F(BridgeFixture, AnswersWhateverWayTheBytesArrive) {
    using vantrel::testing::RawConnection;
    const auto auth = std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token()}};
    const std::string body = R"({"cmd":"echo","args":{"a":1}})";
    {
        RawConnection split(port());
        ASSERT_TRUE(split.send_all(vantrel::testing::invoke_head(port(), body.size(), auth) + body.substr(0, 9)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(split.send_all(body.substr(9)));
        auto reply = split.read_reply(std::chrono::seconds(30));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->json(), (nlohmann::json{{"ok", true}, {"value", {{"a", 1}}}}));
    }
    {
        const std::string second = R"({"cmd":"echo","args":{"b":2}})";
        auto closing = auth;
        closing.emplace_back("Connection", "close");
        RawConnection both(port());
        ASSERT_TRUE(both.send_all(vantrel::testing::invoke_head(port(), body.size(), auth) + body +
                                  vantrel::testing::invoke_head(port(), second.size(), closing) + second));
        auto got = both.read_until_closed(std::chrono::seconds(30));
        EXPECT_TRUE(got.closed);
        const auto first_at = got.bytes.find(R"({"ok":true,"value":{"a":1}})");
        const auto second_at = got.bytes.find(R"({"ok":true,"value":{"b":2}})");
        ASSERT_NE(first_at, std::string::npos) << got.bytes;
        ASSERT_NE(second_at, std::string::npos) << got.bytes;
        EXPECT_LT(first_at, second_at);
    }
    {
        const std::string big(24 * 1024 * 1024, 'x');
        bridge_->set_asset_resolver([&big](std::string_view path) -> std::optional<WebViewApp::Asset> {
            if (path == "/big.bin") return WebViewApp::Asset{"application/octet-stream", big};
            return std::nullopt;
        });
        RawConnection slow_reader(port());
        ASSERT_TRUE(slow_reader.send_all("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                         "\r\nConnection: close\r\n\r\n"));
        // Not read for a while, so the answer fills the socket first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto got = slow_reader.read_until_closed(std::chrono::seconds(60));
        EXPECT_TRUE(got.closed);
        const auto head_end = got.bytes.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        EXPECT_EQ(got.bytes.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(got.bytes.size() - head_end - 4, big.size());
    }
}

TEST_F(BridgeFixture, RefusesOnTheHeadersWithoutWaitingForTheBody) {
    // Each request announces a body it never sends: a refusal must come from
    // the headers alone, and the connection then closes.
    const std::string bearer = "Bearer " + token();
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> host;
        int status;
    };
    const Case cases[] = {
        {"no token", {}, std::nullopt, 401},
        {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, std::nullopt, 401},
        {"foreign host", {{"Authorization", bearer}}, "evil.example:" + std::to_string(port()), 403},
        {"foreign origin", {{"Authorization", bearer}, {"Origin", "http://evil.example"}}, std::nullopt, 403},
    };
    for (const auto& c : cases) {
        vantrel::testing::RawConnection conn(port());
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send_all(vantrel::testing::invoke_head(port(), 3000, c.headers, c.host))) << c.name;
        auto got = conn.read_until_closed(std::chrono::seconds(10));
        EXPECT_TRUE(got.closed) << c.name;
        EXPECT_EQ(got.bytes.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name << ": " << got.bytes;
    }
    // With the token, the body is read and the call answered.
    vantrel::testing::RawConnection conn(port());
    const std::string body = R"({"cmd":"echo","args":{"a":1}})";
    ASSERT_TRUE(conn.send_all(vantrel::testing::invoke_head(port(), body.size(), {{"Authorization", bearer}})));
    ASSERT_TRUE(conn.send_all(body));
    auto reply = conn.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->json(), (nlohmann::json{{"ok", true}, {"value", {{"a", 1}}}}));
}

class SmallCapsBridge : public BridgeFixture {
protected:
    SmallCapsBridge() {
        options_.max_connections = 4;
        options_.max_unauthenticated_connections = 2;
    }
};

TEST_F(SmallCapsBridge, CapsConnectionsAndUnauthenticatedOnesTighter) {
    using vantrel::testing::RawConnection;
    const std::string body = R"({"cmd":"echo","args":{}})";
    const auto authed = vantrel::testing::invoke_head(port(), body.size(), {{"Authorization", "Bearer " + token()}}) + body;
    // Answered on a kept-alive connection, which then counts as authenticated.
    auto call = [&](RawConnection& c) {
        if (!c.send_all(authed)) return false;
        auto reply = c.read_reply(std::chrono::seconds(30));
        return reply && reply->status == 200;
    };
    auto refused = [](RawConnection& c) {
        auto got = c.read_until_closed(std::chrono::seconds(10));
        return got.closed && got.bytes.empty();
    };

    RawConnection a(port()), b(port());
    ASSERT_TRUE(call(a));  // a is authenticated now, b is not
    RawConnection c(port());
    ASSERT_TRUE(call(c));
    RawConnection d(port());
    ASSERT_TRUE(call(d));
    // Four open (a, b, c, d): a fifth is closed at once, token or not.
    RawConnection e(port());
    EXPECT_TRUE(refused(e));

    // Once the server has counted a, c and d out, h is served.
    a.close();
    c.close();
    d.close();
    RawConnection h;
    bool served = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !served && std::chrono::steady_clock::now() < until;) {
        h = RawConnection(port());
        served = call(h);
    }
    ASSERT_TRUE(served);
    // b and f wait without the token and fill the room: the page's g takes
    // the oldest one's place instead of being turned away (tried again while
    // the total may still count a, c or d).
    RawConnection f(port());
    RawConnection g;
    bool page = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !page && std::chrono::steady_clock::now() < until;) {
        g = RawConnection(port());
        page = call(g);
    }
    EXPECT_TRUE(page);
    EXPECT_TRUE(refused(b));
}

// Connections that never show the token fill the waiting room; a newcomer
// takes the place of the oldest at once instead of being turned away.
TEST_F(BridgeFixture, FullWaitingRoomClosesItsOldestForANewcomer) {
    using vantrel::testing::RawConnection;
    const std::string body = R"({"cmd":"echo","args":{"a":1}})";
    const auto authed = vantrel::testing::invoke_head(port(), body.size(), {{"Authorization", "Bearer " + token()}}) + body;
    ASSERT_EQ(options_.max_unauthenticated_connections, 16u);
    std::vector<RawConnection> idle;
    for (std::size_t i = 0; i < options_.max_unauthenticated_connections; ++i) idle.emplace_back(port());

    RawConnection page(port());
    ASSERT_TRUE(page.send_all(authed));
    auto reply = page.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The oldest idle one was closed without a word, and only it: the others
    // are still open, well within the few seconds an idle one is given. The
    // page's connection has left the room and takes its next call.
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_FALSE(idle[i].read_until_closed(std::chrono::milliseconds(20)).closed) << "connection " << i;
    auto got = idle.front().read_until_closed(std::chrono::seconds(30));
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "");
    ASSERT_TRUE(page.send_all(authed));
    reply = page.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// Connections that never finish a request head are closed after a few
// seconds, so a flood of them cannot hold the unauthenticated slots and keep
// the page out for long; a head that comes in two parts in time is answered.
TEST_F(BridgeFixture, ConnectionsWithoutAWholeHeadDoNotLockThePageOut) {
    using vantrel::testing::RawConnection;
    const std::string body = R"({"cmd":"echo","args":{"a":1}})";
    const auto authed = vantrel::testing::invoke_head(port(), body.size(), {{"Authorization", "Bearer " + token()}}) + body;
    auto call = [&](RawConnection& c) {
        if (!c.send_all(authed)) return false;
        auto reply = c.read_reply(std::chrono::seconds(30));
        return reply && reply->status == 200;
    };

    {
        // Two parts of one head with a pause well inside the limit.
        RawConnection slow(port());
        ASSERT_TRUE(slow.send_all(authed.substr(0, 20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(slow.send_all(authed.substr(20)));
        auto reply = slow.read_reply(std::chrono::seconds(30));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    {
        // The 3 s limit holds only until the token is shown: idle past it, a
        // connection that has shown it still takes its next call.
        RawConnection kept(port());
        ASSERT_TRUE(call(kept));
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        EXPECT_TRUE(call(kept));
    }

    // Every unauthenticated slot taken by a connection that sends nothing, or
    // a head that never ends.
    std::vector<RawConnection> flood;
    for (std::size_t i = 0; i < options_.max_unauthenticated_connections; ++i) {
        flood.emplace_back(port());
        if (i % 2 == 1) {
            ASSERT_TRUE(flood.back().send_all("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        }
    }
    // The page gets in while the flood is still open: well before the 30 s
    // a read of a head was given before.
    bool served = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         !served && std::chrono::steady_clock::now() < until;) {
        RawConnection page(port());
        served = call(page);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served);
    // The bridge closed each of them without an answer.
    for (auto& c : flood) {
        auto got = c.read_until_closed(std::chrono::seconds(10));
        EXPECT_TRUE(got.closed);
        EXPECT_TRUE(got.bytes.empty()) << got.bytes;
    }
}

// The sanitizer's type check opens a pipe for every type it has not seen yet,
// so with every descriptor taken it reports faults that are not there. The
// starved part runs in a child process where that check (where the build has
// it, the only one built to go on after a report) does not halt; every other
// check still does.
TEST(BridgeStarved, WaitsWhenOutOfDescriptorsInsteadOfSpinning) {
    const std::string ubsan = env_var("UBSAN_OPTIONS").value_or("") + ":halt_on_error=0";
    ProcessSpec spec;
    spec.argv = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                 "--gtest_filter=BridgeFixture.DISABLED_StarvedOfDescriptors"};
    spec.env_set = {{"UBSAN_OPTIONS", ubsan}};
    spec.timeout = std::chrono::minutes(2);
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error().text();
    std::cout << run->out << run->err;
    EXPECT_TRUE(run->success());
    EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos);
}

TEST_F(BridgeFixture, DISABLED_StarvedOfDescriptors) {
    namespace fs = std::filesystem;
    const std::uint16_t bridge_port = port();
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // Every descriptor taken, then one client connection waiting to be accepted.
    std::vector<int> filler;
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    vantrel::testing::RawConnection waiting(bridge_port);
    const bool connected = waiting.connected();

    auto cpu_seconds = [] {
        rusage use{};
        ::getrusage(RUSAGE_SELF, &use);
        return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    };
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = cpu_seconds() - before;

    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(connected);
    std::cout << "CPU while out of descriptors: " << used << " s in 1 s\n";
    // A spinning accept loop keeps a core busy the whole second.
    EXPECT_LT(used, 0.5);

    // Once descriptors are free, the waiting connection is served.
    const std::string body = R"({"cmd":"echo","args":{"b":2}})";
    ASSERT_TRUE(waiting.send_all(vantrel::testing::invoke_head(port(), body.size(), {{"Authorization", "Bearer " + token()}}) + body));
    auto reply = waiting.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json()["value"], (nlohmann::json{{"b", 2}}));
}

TEST_F(BridgeFixture, DropsAPageThatFallsBehindByBytes) {
    BridgeEvents stalled(port(), token());
    // About the size of a mirror frame; far fewer than the count bound fit
    // into the byte bound.
    const std::string frame = "\"" + std::string(410 * 1024, 'A') + "\"";
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(bridge_->emit("tabberly://mirror-frame", frame));
    int received = 0;
    while (stalled.next(std::chrono::seconds(5))) ++received;
    EXPECT_LT(received, kFrames);

    // A page that keeps up gets everything.
    BridgeEvents page(port(), token());
    ASSERT_TRUE(bridge_->emit("tabberly://mirror-frame", frame));
    auto e = page.next();
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["payload"].get<std::string>().size(), 410u * 1024u);
}

TEST(HeadlessBridge, StopRejectsQueuedCallsAndClosesIdleConnections) {
    // The main loop never runs, so calls stay queued for it.
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::atomic<int> reached{0};
    auto created = HeadlessBridge::create(io);
    ASSERT_TRUE(created);
    auto& bridge = **created;
    // Asked first of every call, under the lock its trip to the main loop is
    // queued under: counted, then left to the main loop.
    bridge.set_any_thread_handler([&](CommandCall&) {
        ++reached;
        return false;
    });
    std::thread io_thread([&] { io.run(); });

    vantrel::testing::RawConnection idle(bridge.port());
    ASSERT_TRUE(idle.send_all("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n\r\n"));
    ASSERT_TRUE(idle.read_reply(std::chrono::seconds(30)));  // kept alive, now idle

    std::vector<std::thread> callers;
    std::vector<std::optional<vantrel::testing::HttpReply>> answers(3);
    const std::string body = R"({"cmd":"anything","args":{}})";
    for (auto& answer : answers)
        callers.emplace_back([&, port = bridge.port(), token = bridge.token()] {
            vantrel::testing::RawConnection c(port);
            if (c.send_all(vantrel::testing::invoke_head(port, body.size(), {{"Authorization", "Bearer " + token}}) + body))
                answer = c.read_reply(std::chrono::seconds(30));
        });
    EXPECT_TRUE(vantrel::testing::eventually([&] { return reached.load() == 3; }));  // all queued
    bridge.stop();
    for (auto& t : callers) t.join();
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->json(), (nlohmann::json{{"ok", false}, {"error", "The command ended without an answer"}}));
    }
    EXPECT_TRUE(idle.read_until_closed(std::chrono::seconds(10)).closed);
    // No connection is taken any more.
    bool refused = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !refused && std::chrono::steady_clock::now() < until;) {
        vantrel::testing::RawConnection late(bridge.port());
        refused = !late.connected() || late.read_until_closed(std::chrono::seconds(10)).closed;
    }
    EXPECT_TRUE(refused);

    work.reset();
    io.stop();
    io_thread.join();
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
