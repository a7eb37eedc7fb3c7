// The fake-peer kit itself: routing, the request log and every fault, seen
// from a plain Beast client on 127.0.0.1.
#include "sim/http_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

namespace vantrel::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Checks a scriptable HTTP and WebSocket peer by talking to it over real loopback connections.
// Tests register routes, faults or streams on a peer, send requests through exchange, and compare
// the reply or the peer's log with what was set up. Exchange keeps the transport error apart from
// the response, so a broken connection can be told from an unusual status. The WebSocket test
// drives its own blocking client, because exchange handles a single HTTP reply per connection.
struct Exchange {
    beast::error_code ec;
    http::response<http::string_body> res;
};

// One request on a new connection; `limit` ends a stalled exchange.
Exchange exchange(const HttpPeer& peer, http::verb method, const std::string& target, std::string body = "",
                  std::chrono::milliseconds limit = 10s) {
    // The context, stream, buffer and request are locals that the handlers below capture by
    // reference. That holds because run returns only when no handler is left to call.
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buffer;
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Test", "yes");
    req.body() = std::move(body);
    // This sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    Exchange out;
    // The deadline is set once and covers connect, write and read together. Beast applies it only
    // to asynchronous operations, so blocking calls here would let a stalled peer hang the test.
    stream.expires_after(limit);
    // Each step starts the next only on success. The first failure is stored in out.ec and queues
    // no further work, which lets run finish.
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()), [&](beast::error_code ec) {
        if (ec) return void(out.ec = ec);
        http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
            if (wec) return void(out.ec = wec);
            // The read's result is stored even on success, and it may report an error after part
            // of the response has already arrived in out.res.
            http::async_read(stream, buffer, out.res, [&](beast::error_code rec, std::size_t) { out.ec = rec; });
        });
    });
    ioc.run();
    return out;
}

PeerReply text(std::string body) { return PeerReply{200, "text/plain", std::move(body)}; }

TEST(HttpPeer, RoutesExactThenAnyMethodThenLongestPrefixThenFallback) {
    HttpPeer peer;
    peer.route("GET", "/a", [](const PeerRequest&) { return text("exact"); });
    peer.route("*", "/b", [](const PeerRequest& r) { return text("any " + r.method); });
    peer.route_prefix("GET", "/p/", [](const PeerRequest&) { return text("short"); });
    peer.route_prefix("GET", "/p/long/", [](const PeerRequest& r) { return text("long " + r.path); });
    struct Case {
        http::verb method;
        std::string target;
        unsigned status;
        std::string body;
    };
    // Matching ignores the query, so /a?x=1 hits the exact route, while POST /a finds nothing
    // because that route is for GET. /p/long/y fits both prefixes and the longer one wins. /p
    // lacks the slash that ends the prefix, so it gets the default 404.
    const Case cases[] = {
        {http::verb::get, "/a?x=1", 200, "exact"},
        {http::verb::post, "/a", 404, R"({"error":"not_found","ok":false})"},
        {http::verb::delete_, "/b", 200, "any DELETE"},
        {http::verb::get, "/p/x", 200, "short"},
        {http::verb::get, "/p/long/y?q", 200, "long /p/long/y"},
        {http::verb::get, "/p", 404, R"({"error":"not_found","ok":false})"},
    };
    for (const auto& c : cases) {
        auto x = exchange(peer, c.method, c.target);
        ASSERT_FALSE(x.ec) << c.target << ": " << x.ec.message();
        EXPECT_EQ(x.res.result_int(), c.status) << c.target;
        EXPECT_EQ(x.res.body(), c.body) << c.target;
    }
    // The fallback is set only after the table has run, since the 404 rows depend on there being
    // none.
    peer.fallback([](const PeerRequest&) { return text("fallback"); });
    EXPECT_EQ(exchange(peer, http::verb::get, "/nothing").res.body(), "fallback");
}

TEST(HttpPeer, LogsEveryRequestWithHeadsAndBodiesOrHeadsOnly) {
    HttpPeer peer;
    ASSERT_FALSE(exchange(peer, http::verb::post, "/x?y=2", "payload").ec);
    // Switching bodies off affects later requests only: the first entry keeps its payload, and the
    // second keeps just the size, 6 for \"second\".
    peer.keep_bodies(false);
    ASSERT_FALSE(exchange(peer, http::verb::post, "/x", "second").ec);
    const auto log = peer.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/x?y=2");
    EXPECT_EQ(log[0].path, "/x");
    EXPECT_EQ(log[0].body, "payload");
    // Header lookup ignores case, as the name was sent as X-Test.
    EXPECT_EQ(log[0].header("x-TEST"), "yes");
    EXPECT_FALSE(log[0].header("X-Missing"));
    EXPECT_EQ(log[1].body, "");
    EXPECT_EQ(log[1].body_size, 6u);
    EXPECT_EQ(peer.count("POST", "/x"), 2u);
    EXPECT_EQ(peer.requests("POST", "/x?y=2").size(), 0u);  // by path, not target
    peer.clear_requests();
    EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpPeer, FaultsReplaceTheAnswerOrBreakTheConnection) {
    struct Case {
        const char* name;
        PeerFault fault;
        bool fails;  // the client sees no complete reply
        unsigned status;
        std::string body;
    };
    // Fault members that are not named keep their defaults. The delay row therefore still gets the
    // route's own answer, while the first row replaces both status and body.
    const Case cases[] = {
        {"status and body", {.status = 503, .body = "busy"}, false, 503, "busy"},
        {"delay", {.delay_ms = 50}, false, 200, "fine"},
        {"drop", {.drop = true}, true, 0, ""},
        {"malformed", {.malformed = true}, true, 0, ""},
        {"cut mid-body", {.cut_mid_body = true}, true, 0, ""},
    };
    for (const auto& c : cases) {
        // A new peer for each row keeps one row's fault from reaching the next.
        HttpPeer peer;
        peer.route("GET", "/r", [](const PeerRequest&) { return text("fine"); });
        peer.set_fault("GET", "/r", c.fault);
        auto x = exchange(peer, http::verb::get, "/r");
        EXPECT_EQ(static_cast<bool>(x.ec), c.fails) << c.name << ": " << x.ec.message();
        // A failing row must fail because the connection broke or the reply was bad. Without this
        // check a mere stall would also pass, after waiting out the ten seconds.
        EXPECT_NE(x.ec, beast::error::timeout) << c.name;
        if (c.fails) continue;
        EXPECT_EQ(x.res.result_int(), c.status) << c.name;
        EXPECT_EQ(x.res.body(), c.body) << c.name;
    }
}

TEST(HttpPeer, AStalledBodyNeverEndsAndAFaultHitsOnlyItsCount) {
    HttpPeer peer;
    peer.route("GET", "/r", [](const PeerRequest&) { return text("0123456789"); });
    // The star matches any method, and times = 1 uses the fault up on the first request, so the
    // second gets the full ten digits.
    peer.set_fault("*", "/r", {.stall_mid_body = true, .times = 1});
    // The stall would otherwise last for the default ten seconds; the short limit ends it, and
    // timeout is the expected result.
    EXPECT_EQ(exchange(peer, http::verb::get, "/r", "", 500ms).ec, beast::error::timeout);
    auto again = exchange(peer, http::verb::get, "/r");
    ASSERT_FALSE(again.ec) << again.ec.message();
    EXPECT_EQ(again.res.body(), "0123456789");
    // A handler may pick the fault itself.
    peer.route("GET", "/own", [](const PeerRequest&) { return PeerReply{.fault = PeerFault{.drop = true}}; });
    EXPECT_TRUE(exchange(peer, http::verb::get, "/own").ec);
}

TEST(HttpPeer, StreamsABodyAnnouncedOrCloseDelimited) {
    // Without keep-alive the peer closes after the reply. The /open route needs this, as a body
    // with no announced length ends only when the connection does.
    HttpPeer peer({.keep_alive = false});
    // The outer lambda builds a handler for a given announced length, which is captured by value
    // because the handler outlives this call.
    auto streamed = [](std::optional<std::uint64_t> announced) {
        return [announced](const PeerRequest&) {
            PeerStream s;
            s.size = 200000;
            s.content_length = announced;
            // The piece arrives already sized and is filled from its absolute offset, so the bytes
            // do not depend on how the body is split up.
            s.fill = [](std::uint64_t offset, std::string& piece) {
                for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (offset + i) % 26);
            };
            return PeerReply{200, "application/octet-stream", "", {}, std::nullopt, std::move(s)};
        };
    };
    peer.route("GET", "/known", streamed(200000));
    peer.route("GET", "/open", streamed(std::nullopt));
    for (const char* target : {"/known", "/open"}) {
        auto x = exchange(peer, http::verb::get, target);
        ASSERT_FALSE(x.ec) << target << ": " << x.ec.message();
        ASSERT_EQ(x.res.body().size(), 200000u) << target;
        // Index 26003 leaves remainder 3 when divided by 26, and 'a' + 3 is 'd'. A piece filled
        // from a wrong offset would shift the letter.
        EXPECT_EQ(x.res.body()[26 * 1000 + 3], 'd') << target;
        EXPECT_FALSE(x.res.keep_alive()) << target;
    }
}

TEST(HttpPeer, WebSocketRouteAnswersPushesAndCloses) {
    HttpPeer peer;
    int opened = 0;
    PeerWebSocket ws;
    ws.on_open = [&](PeerSocket& s) {
        ++opened;
        s.send_text("hello " + s.handshake().path);
    };
    // Text comes back with a prefix and binary data unchanged, so the client can tell which branch
    // answered. The word bye is checked first and closes with 4001, a code from the range
    // WebSocket leaves to applications.
    ws.on_message = [](PeerSocket& s, const std::string& data, bool binary) {
        if (data == "bye") return s.close(4001);
        if (binary) s.send_binary(data);
        else s.send_text("echo " + data);
    };
    peer.websocket("/ws", ws);

    asio::io_context ioc;
    websocket::stream<tcp::socket> client(ioc);
    client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()));
    client.handshake("127.0.0.1", "/ws");
    // A new buffer per call matters, because Beast appends to the buffer and an old message would
    // stay in front of the next.
    auto read = [&] {
        beast::flat_buffer b;
        client.read(b);
        return beast::buffers_to_string(b.data());
    };
    // The greeting is pushed on opening, before the client writes anything. It has to be read
    // first, or the next read would return it in place of the echo.
    EXPECT_EQ(read(), "hello /ws");
    client.write(asio::buffer(std::string("ping")));
    EXPECT_EQ(read(), "echo ping");
    // The mode applies to all later writes until it is changed, so it is switched back before the
    // closing text message.
    client.binary(true);
    // The explicit length makes the payload exactly two bytes.
    client.write(asio::buffer(std::string("\x01\x02", 2)));
    EXPECT_EQ(read(), std::string("\x01\x02", 2));
    EXPECT_FALSE(client.got_text());
    client.binary(false);
    client.write(asio::buffer(std::string("bye")));
    beast::flat_buffer b;
    beast::error_code ec;
    // A close from the peer surfaces as an error on the pending read, so this call takes an error
    // code instead of throwing. The close code can be read from reason afterwards.
    client.read(b, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(client.reason().code, 4001);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(peer.count("GET", "/ws"), 1u);  // the handshake is logged too
}

}  // namespace
}  // namespace vantrel::sim
