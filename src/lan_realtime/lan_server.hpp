#pragma once
// The desktop's HTTP/1.1 server on the local network, for the clock and LAN
// tools: one request per connection, hand-written on Asio coroutines on the
// runtime's io_context.
//
//   OPTIONS any                      204 with the CORS block
//   any     /api/v1/realtime/ws      WebSocket upgrade (101) into a voice session
//                                    (lan_ws_session.hpp), else 426; a foreign
//                                    page's Origin 403
//   GET     /api/v1/lan/status       the status record
//   GET     /api/v1/notes/list, /search, /read   the exported notes (lan_notes.hpp)
//   POST    /v1/audio/transcriptions a WAV (bare or multipart) to text
//   anything else                    404
//   a Host that does not name this server (any route)   421
//
// Anyone on the network may connect (the clock's protocol has no
// authentication). What is checked: a head of at most 32768 bytes within
// 10 s (5 s per read), bodies of at most 4 MiB, at most 32 connections at a
// time from peers other than this machine and the clock, a write ends after
// 10 s; at most 64 questions to the kernel at a time about who peers are
// (as they connect, and at voice sessions' turns); pages from foreign
// origins get no CORS grant; requests that are not trusted (lan_context.hpp)
// never reach paid recognition, agents or the terminal; at most 8 voice
// sessions from untrusted peers, each ended after 120 s idle, a session that
// loses trust at a turn counted among them (or closed when they are 8).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan_realtime/lan_context.hpp"
#include "state/app_state.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::lan_realtime {

inline constexpr std::uint16_t kLanRealtimeDefaultPort = 18790;

struct LanServerOptions {
    std::optional<std::string> bind_address;  // none: the platform's listen address
    // Tried after the preferred port, in this order (the preferred one left out).
    std::vector<std::uint16_t> fallback_ports = {18790, 18791, 18792, 18793, 18794,
                                                 18795, 18796, 18797, 18798, 18799};
    std::chrono::milliseconds head_read{5'000};
    std::chrono::milliseconds head_total{10'000};
    std::chrono::milliseconds body_read{10'000};
    std::chrono::milliseconds write{10'000};
    std::size_t max_untrusted_connections = 32;
    // Questions to the kernel about a peer's owner or neighbour entry at one
    // time (on the pool): a peer that connects past it is closed at once, a
    // voice session's turn past it is not trusted.
    std::size_t max_peer_lookups = 64;
    TcpProbe tcp_probe;  // empty: probe_tcp_endpoint
    // Voice sessions: at most this many from peers that are not trusted (the
    // clock's are never refused), their idle limit, and one frame's write.
    std::size_t max_untrusted_sessions = 8;
    std::chrono::milliseconds session_idle{120'000};
    std::chrono::milliseconds session_write{30'000};
    // A session's turn asks about the clock's address again past this age.
    std::chrono::milliseconds peer_facts_max_age = kLanPeerFactsMaxAge;
    // What that age is measured on; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    LanTurnEngines engines;  // empty members: the real engines
};

// The preferred port (0 counts as 18790) first, then the fallback ports
// without it.
std::vector<std::uint16_t> lan_port_candidates(std::uint16_t preferred, const std::vector<std::uint16_t>& fallback_ports);

class LanRealtimeServer {
public:
    struct Impl;
    explicit LanRealtimeServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    ~LanRealtimeServer();
    LanRealtimeServer(const LanRealtimeServer&) = delete;
    LanRealtimeServer& operator=(const LanRealtimeServer&) = delete;

    // What start recorded.
    state::LanListenerState listener() const;
    const LanRealtimeContext& context() const;
    // Open connections (all peers).
    std::size_t open_connections() const;
    // Closes the listener and every connection. Idempotent.
    void stop();

private:
    std::shared_ptr<Impl> impl_;
};

// Binds the first free candidate port on the listen address, records the
// listener's state in the application state, and accepts on the runtime; on
// no port, records why and serves nothing. Never fails. The state's
// lan_server_stop then closes it (stop_lan_realtime_server).
std::shared_ptr<LanRealtimeServer> start_lan_realtime_server(const std::shared_ptr<state::AppState>& state,
                                                             runtime::Runtime& runtime, LanServerOptions options = {});
// The quit: closes the listener and its connections, if one runs, and lets
// go of it. Before the runtime ends.
void stop_lan_realtime_server(state::AppState& state);

}  // namespace vantrel::lan_realtime
