// Beast stays out of the header: the tests that include it are many, and
// Beast's HTTP and WebSocket templates were most of their compile time.
#include "support/bridge_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vantrel::testing {

namespace beast = boost::beast;
namespace http = beast::http;

HttpReply bridge_http(std::uint16_t port, const BridgeRequest& r) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{http::string_to_verb(r.method), r.target, 11};
    req.set(http::field::host, r.host.value_or("127.0.0.1:" + std::to_string(port)));
    for (const auto& [k, v] : r.headers) req.set(k, v);
    req.body() = r.body;
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit on reply bodies to 64 MiB; a longer reply makes the read throw.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    beast::error_code ec;
    // The reply is already complete, so an error here, such as the peer having closed first, is
    // ignored.
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    return {static_cast<int>(parser.get().result_int()), parser.get().body(),
            std::string(parser.get()[http::field::content_type])};
}

// The io context is declared first so that it outlives the socket built on it.
struct BridgeEvents::Stream {
    boost::asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws{io};
};

BridgeEvents::BridgeEvents(std::uint16_t port, const std::string& token) : stream_(std::make_unique<Stream>()) {
    auto& layer = beast::get_lowest_layer(stream_->ws);
    layer.expires_after(std::chrono::seconds(30));
    layer.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    // Ends the 30 second limit set for connecting, which would otherwise also cut off later
    // asynchronous reads.
    layer.expires_never();
    stream_->ws.handshake("127.0.0.1:" + std::to_string(port), "/events?token=" + token);
}

// Defined here because unique_ptr needs the complete Stream type to delete it.
BridgeEvents::~BridgeEvents() = default;

std::optional<nlohmann::json> BridgeEvents::next(std::chrono::seconds deadline) {
    // A synchronous read ignores the stream's expiry; an asynchronous one
    // run for the deadline cannot hang the test.
    auto& io = stream_->io;
    auto& ws = stream_->ws;
    beast::flat_buffer buffer;
    beast::error_code ec = boost::asio::error::timed_out;
    bool done = false;
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    // An earlier call may have left the context stopped, and then run_for would return at once
    // without reading.
    io.restart();
    io.run_for(deadline);
    if (!done) {
        // The pending handler refers to this function's locals, so the read is cancelled and the
        // context run until the handler has finished, before those locals go away.
        beast::get_lowest_layer(ws).cancel();
        io.restart();
        io.run();
        return std::nullopt;
    }
    if (ec) return std::nullopt;
    // Text that is not JSON gives a discarded value rather than an exception or an empty optional.
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
}

std::optional<nlohmann::json> BridgeEvents::wait_for(const std::string& name, std::chrono::seconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        // The cast rounds down, so a second is added: 2.7 s left becomes 3 s, and 0.4 s becomes 1
        // s instead of no wait. The call can therefore end up to a second past the deadline.
        auto e = next(std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()) +
                      std::chrono::seconds(1));
        if (!e) return std::nullopt;
        // Events with other names are dropped for good, so a later call cannot find them.
        if ((*e)["event"] == name) return e;
    }
    return std::nullopt;
}

}  // namespace vantrel::testing
