#pragma once
// The web-view framework without a window: a loopback HTTP and WebSocket
// bridge, so the web interface runs in a browser and tests can drive every
// command and follow every event.
//
//   POST /invoke   body {"cmd": name, "args": {...}}
//                  answer {"ok": true, "value": V} or {"ok": false, "error": text}
//   GET  /events   WebSocket; each event arrives as one text message
//                  {"event": name, "payload": V}
//   GET  /...      the embedded assets, when a resolver is set
//
// Every /invoke and /events request carries the per-launch token, as
// "Authorization: Bearer <token>" or as the query parameter "token". Only
// 127.0.0.1 is bound; the Host header must name it (or localhost) with the
// bound port, and an Origin header, when sent, must be that same origin, so a
// web site in the user's browser can neither call nor rebind its way in.
//
// Host, Origin and the token are checked on the headers, before any of a body
// is read. Connections are capped, those that have not yet shown the token
// tighter, so nobody without it can make the process hold much.
//
// Each connection has a thread of its own with blocking reads and writes
// (a call costs the kernel one read and one write); `io` runs the listener
// and the event sockets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/web_view.hpp"
#include "util/result.hpp"

namespace boost::asio {
class io_context;
}

namespace vantrel::platform {

struct HeadlessOptions {
    std::uint16_t port = 0;                       // 0: any free port
    std::size_t max_body_bytes = 16 * 1024 * 1024;  // recordings travel as byte arrays
    // Per page; a page that falls behind by either bound is dropped (it
    // reloads its state when it reconnects). A mirror frame is about 410 KB.
    std::size_t max_queued_events = 512;
    std::size_t max_queued_event_bytes = 8 * 1024 * 1024;
    // Open connections; beyond the cap a new one is closed at once. Until a
    // connection has shown the token it counts against the smaller cap too.
    std::size_t max_connections = 64;
    std::size_t max_unauthenticated_connections = 16;
    // One thread runs `io`: its handlers never run at once, so event
    // sockets go without a strand of their own (a strand costs every
    // completion a queue and a lock).
    bool one_io_thread = false;
};

class HeadlessBridge final : public WebViewApp {
public:
    // Binds 127.0.0.1 and starts accepting on `io` (run by the caller's threads).
    static Result<std::unique_ptr<HeadlessBridge>> create(boost::asio::io_context& io, HeadlessOptions options = {});
    // Stops, then gives the connections' threads up to 2 s to end.
    ~HeadlessBridge() override;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string address() const;
    const std::string& token() const;

    // True while a page is connected to the event socket.
    bool page_visible(std::string_view window_label) override;
    void post_main(std::function<void()> fn) override;
    void exit(int code) override;
    Result<int> run() override;
    // Stops accepting, closes the event sockets and idle connections, and
    // rejects the calls still waiting for the main loop; calls under way are
    // answered when they end, then their connections close. Later calls are
    // refused and later main-thread work is dropped. Idempotent.
    void stop();

    struct Impl;

protected:
    void broadcast_to_pages(std::string_view event, const std::string& payload_json) override;

private:
    HeadlessBridge() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel::platform
