#pragma once
// The one WebSocket client of the program, blocking, on Boost.Beast.
//
// ws:// is plain TCP; wss:// is TLS through OpenSSL with the peer's
// certificate chain and host name checked and SNI sent for names. Every call
// takes a deadline: when it passes, the socket is closed and the call fails
// with kWsTimeoutCode, so a blocked read never outlives its caller's limit.
// No idle pings of our own; the peer's pings are answered inside read().
// Messages go out as one frame each. The handshake carries the WebSocket
// headers plus the caller's (Beast's User-Agent is removed). Run it on the
// blocking pool; one thread at a time per client.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_client.hpp"
#include "util/result.hpp"

namespace vantrel::util {

// Above the Base64 of the largest audio reply a peer sends us in one message.
inline constexpr std::size_t kWsMessageMaxBytes = 4u << 20;

// Error codes; the texts are the socket's own (or "WebSocket timed out").
inline constexpr std::string_view kWsTimeoutCode = "ws_timeout";
inline constexpr std::string_view kWsClosedCode = "ws_closed";   // close frame or end of stream
inline constexpr std::string_view kWsAddressCode = "ws_address";  // URL or header refused, nothing sent
inline constexpr std::string_view kWsConnectCode = "ws_connect";  // resolve, TCP, TLS or handshake failed
inline constexpr std::string_view kWsIoCode = "ws_io";            // send or read failed

struct WsClientOptions {
    std::size_t max_message_bytes = kWsMessageMaxBytes;
    // PEM bundle trusted instead of the system's store (wss:// only); checks
    // stay on either way.
    std::string ca_file;
    // Added to the handshake request; a value with CR, LF or NUL is refused.
    std::vector<HttpHeader> headers;
};

struct WsMessage {
    bool text = true;
    std::string data;
};

class WsClient {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Resolves, connects, runs TLS (wss) and the handshake before `until`.
    static Result<std::unique_ptr<WsClient>> connect(std::string_view url, const WsClientOptions& options,
                                                     Deadline until);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    Status send_text(std::string_view text, Deadline until);
    // The next data message; a close frame or the end of the stream fails
    // with kWsClosedCode.
    Result<WsMessage> read(Deadline until);
    // Closes the socket without a closing handshake; later calls fail.
    void drop();
    bool is_open() const;

    struct Impl;

private:
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::util
