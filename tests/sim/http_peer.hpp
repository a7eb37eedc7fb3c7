#pragma once
// The kit every fake HTTP and WebSocket peer stands on: a listener on
// 127.0.0.1 (a free port), routes by method and path, a log of every request
// (head and body; heads only when a benchmark asks), and the faults every
// peer needs: any status or body, a delay, a dropped connection, a body cut
// or stalled halfway, a reply that is not HTTP. Like the rest of tests/sim it
// has its own framing and shares nothing with src/.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/reply_gate.hpp"

namespace vantrel::sim {

struct PeerRequest {
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // target without the query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;    // empty when the peer keeps heads only
    std::size_t body_size = 0;  // as received, kept or not

    // First header of that name (case ignored).
    std::optional<std::string> header(const std::string& name) const;
    nlohmann::json parsed_body() const;  // discarded value when not JSON
};

// What a reply does instead of the normal thing. Fields combine in this
// order: the delay and the gate, then a drop or a reply that is not HTTP,
// then the status/body/content type replacement, then a cut or stalled body.
struct PeerFault {
    int delay_ms = 0;                          // wait before answering (a long one: a hanging peer)
    bool drop = false;                         // close the connection, answer nothing
    bool malformed = false;                    // answer bytes that are not an HTTP reply, then close
    std::optional<int> status{};
    std::optional<std::string> body{};
    std::optional<std::string> content_type{};
    // Both announce 64 bytes more than the whole body and send half of it;
    // then the connection is closed, or left silent until the peer stops.
    bool cut_mid_body = false;
    bool stall_mid_body = false;
    int times = -1;  // requests it hits; -1: all
    std::optional<ReplyGate> gate{};  // after the delay, the answer waits until the test opens it
};

// A body sent in pieces as it is made (large downloads).
struct PeerStream {
    std::uint64_t size = 0;                      // bytes sent
    std::optional<std::uint64_t> content_length;  // announced; none: the body ends when the connection closes
    std::function<void(std::uint64_t offset, std::string& piece)> fill;  // piece arrives sized
    std::function<bool()> ready;  // polled every 10 ms before the body; none: at once
    std::function<void()> done;   // after the last piece (or a failed write)
};

struct PeerReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
    // Set by a handler that decides the fault itself; applied after it ran.
    std::optional<PeerFault> fault{};
    std::optional<PeerStream> stream{};
};

PeerReply peer_json(const nlohmann::json& j, int status = 200);

// One accepted WebSocket. Calls are queued in order and may come from any
// thread while the peer lives.
class PeerSocket {
public:
    virtual ~PeerSocket() = default;
    virtual void send_text(std::string text) = 0;
    virtual void send_binary(std::string bytes) = 0;
    virtual void ping() = 0;
    virtual void close(std::uint16_t code = 1000) = 0;  // after what is queued
    virtual const PeerRequest& handshake() const = 0;
};

struct PeerWebSocket {
    std::function<void(PeerSocket&)> on_open;
    std::function<void(PeerSocket&, const std::string& data, bool binary)> on_message;
    std::function<void(PeerSocket&)> on_close;
    std::size_t max_message = 1u << 20;
};

struct PeerOptions {
    int threads = 1;          // io threads; handlers run on them
    bool keep_alive = true;   // false: one request per connection ("Connection: close")
    std::size_t body_limit = 64u << 20;
    std::chrono::seconds idle{60};
    std::string server;       // a Server header when not empty
};

class HttpPeer {
public:
    explicit HttpPeer(PeerOptions options = {});
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    // A loopback address where nothing listens: every connection is refused.
    static std::string unreachable_base_url();

    using Handler = std::function<PeerReply(const PeerRequest&)>;
    // Exact routes first ("*" matches any method), then prefixes (longest
    // first), then the fallback (404 {"error":"not_found"} unless set).
    void route(const std::string& method, const std::string& path, Handler handler);
    void route_prefix(const std::string& method, const std::string& prefix, Handler handler);
    void fallback(Handler handler);
    // An upgrade request on `path` becomes a WebSocket.
    void websocket(const std::string& path, PeerWebSocket handlers);

    // `method` "*" matches any method.
    void set_fault(const std::string& method, const std::string& path, PeerFault fault);
    void clear_faults();

    void keep_bodies(bool keep);  // false: the log keeps heads only
    std::vector<PeerRequest> requests() const;
    std::vector<PeerRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;
    void clear_requests();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace vantrel::sim
