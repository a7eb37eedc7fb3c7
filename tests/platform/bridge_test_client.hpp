/*
 * Talks HTTP and WebSocket to a bridge on the loopback address. Each HTTP call opens a connection
 * of its own, writes one request and reads one response, so calls share no state. The event reader
 * keeps one connection and an io_context that runs only inside its methods, so events are read
 * only while a test waits for one. Connection errors throw, while a late or failed event read
 * gives an empty optional.
 */
#pragma once
// A small blocking client of the headless bridge for tests: HTTP calls and a
// WebSocket that collects events, all on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace vantrel::testing {

struct HttpReply {
    int status = 0;
    std::string body;
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing here.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct BridgeRequest {
    std::string method = "POST";
    std::string target = "/invoke";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> host;  // default "127.0.0.1:<port>"
};

inline HttpReply bridge_http(std::uint16_t port, const BridgeRequest& r) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{http::string_to_verb(r.method), r.target, 11};
    req.set(http::field::host, r.host.value_or("127.0.0.1:" + std::to_string(port)));
    // set replaces a field of the same name: of two equal names the last one wins, and a Host
    // given here overrides the one above.
    for (const auto& [k, v] : r.headers) req.set(k, v);
    req.body() = r.body;
    // Derives Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the parser's default limit for responses, 8 MiB, beyond which the read would fail.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    // The reply is already complete; a peer that closed first must not turn it into an exception.
    beast::error_code ec;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
}

// POST /invoke with the token as a bearer header; the parsed envelope.
inline nlohmann::json bridge_invoke(std::uint16_t port, const std::string& token, const std::string& cmd,
                                    const nlohmann::json& args = nlohmann::json::object()) {
    BridgeRequest r;
    r.body = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
    r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    return bridge_http(port, r).json();
}

class BridgeEvents {
public:
    BridgeEvents(std::uint16_t port, const std::string& token) : ws_(io_) {
        auto& layer = boost::beast::get_lowest_layer(ws_);
        layer.expires_after(std::chrono::seconds(30));
        layer.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
        // Lifts the limit set for connecting, which would otherwise also cut off the asynchronous
        // reads in next.
        layer.expires_never();
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/events?token=" + token);
    }
    // The next event message, parsed; nothing when none arrives in time.
    std::optional<nlohmann::json> next(std::chrono::seconds deadline = std::chrono::seconds(30)) {
        // A synchronous read ignores the stream's expiry; an asynchronous one
        // run for the deadline cannot hang the test.
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec = boost::asio::error::timed_out;
        bool done = false;
        ws_.async_read(buffer, [&](boost::beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        // A context that ran out of work stays stopped; without the restart a second call would
        // return at once with no event.
        io_.restart();
        io_.run_for(deadline);
        if (!done) {
            // The handler refers to locals of this call, so the cancelled read has to finish
            // before they go away; the second run delivers it.
            boost::beast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (ec) return std::nullopt;
        return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
    }
    // Skips events until one of that name arrives.
    std::optional<nlohmann::json> wait_for(const std::string& name, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            // The cast drops fractions: with 0.4 s left it gives 0, and the added second keeps
            // that from being no wait at all. The total can therefore pass the deadline by up to a
            // second.
            auto e = next(std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()) +
                          std::chrono::seconds(1));
            if (!e) return std::nullopt;
            if ((*e)["event"] == name) return e;
        }
        return std::nullopt;
    }

private:
    // Declared before the stream, which uses it and so must be destroyed first.
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

}  // namespace vantrel::testing
