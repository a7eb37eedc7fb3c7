#pragma once
// One voice session with the clock after the WebSocket upgrade: its control
// messages (hello, listen, abort, ping), the microphone audio it collects,
// and the voice turns it starts. All sends go through one queue of 128
// messages and one writer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lan_realtime/lan_context.hpp"
#include "lan_realtime/lan_ws.hpp"

namespace vantrel::lan_realtime {

inline constexpr std::size_t kLanPcmMaxBytes = 12u << 20;
// From peers that are not trusted: a text message of at most 1 MiB, and at
// most 2 MiB of audio (about 60 s at 16 kHz) in a binary message or
// collected for a turn. A longer message ends the session; more audio is
// dropped.
inline constexpr std::size_t kLanUntrustedTextMax = 1u << 20;
inline constexpr std::size_t kLanUntrustedAudioMax = 2u << 20;
// A "stop" with less audio than this answers an empty stt and starts no turn.
inline constexpr std::size_t kLanMinTurnAudioBytes = 640;

// The state of one session, owned by its message loop.
struct LanRealtimeConnection {
    std::string session_id;
    std::uint32_t sample_rate = 16000;
    bool listening = false;
    std::string pcm;
    std::size_t pcm_limit = kLanPcmMaxBytes;  // set by the loop from the peer's trust
    std::optional<std::string> locale;
    std::optional<std::string> ui_locale;
    std::optional<std::string> brain_target;
    std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> turns = std::make_shared<std::atomic<std::uint64_t>>(0);
    LanRealtimeContext context;
};

// A turn the message loop is to start.
struct LanTurnStart {
    bool recognise = false;  // audio (recognition turn) or text (reply turn)
    std::string input;
    std::uint32_t sample_rate = 16000;
    std::uint64_t turn_id = 0;
};

// What one message asks of the session.
struct LanWsReaction {
    std::vector<LanWsOutgoing> replies;
    std::optional<LanTurnStart> turn;
    // A "listen" "start": the peer begins an utterance, the turn it makes
    // begins here.
    bool utterance_started = false;
};

// A complete text message: anything that is not a JSON object with a known
// type is ignored.
LanWsReaction lan_ws_on_text(LanRealtimeConnection& conn, std::string_view text);
// A complete binary message: audio while listening, within `pcm_limit`.
void lan_ws_on_binary(LanRealtimeConnection& conn, std::string_view bytes);

struct LanWsSessionOptions {
    // A session that is not trusted ends after this long with no frame read
    // and nothing written; the clock's sessions have no idle limit.
    std::chrono::milliseconds idle{120'000};
    // One frame's write; past it the writer ends, and the session with it.
    std::chrono::milliseconds write{30'000};
    // A turn asks the kernel about the clock's address again when the answer
    // the session has is this old (or was given for another clock).
    std::chrono::milliseconds peer_facts_max_age = kLanPeerFactsMaxAge;
    // What ages are measured on; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // One of the server's slots for a question to the kernel (shared with
    // the questions asked as peers connect), held while it runs; null when
    // all are taken. Empty: no bound.
    std::function<std::shared_ptr<void>()> lookup_slot;
    // The session's answer changed at a turn, so the server counts it among
    // the trusted or the untrusted sessions from now on; false when it is no
    // longer trusted and there is no room for another untrusted one: the
    // session ends. Empty: always room.
    std::function<bool(bool trusted)> trust_changed;
};

struct LanWsPeer {
    boost::asio::ip::address address;
    bool has_origin = false;  // a browser page, never the clock
    // The answer it was admitted with, until its first turn judges again.
    bool trusted = false;
};

// Runs until the peer closes, a frame error or a read failure; errors are
// not reported. `early` holds bytes that arrived behind the upgrade head;
// `ctx.peer` what the kernel said about the peer when it connected. Whether
// the peer is trusted is judged again at every turn: the kernel is asked
// again (at most one question at a time) when the answer may no longer hold
// (lan_peer_facts_stale), from the start of the utterance or the typed
// text, and the turn waits for the answer only before it recognises or asks
// its brain. The reader's limits follow the latest answer from the next
// message on, and are the untrusted ones while a question is out.
// Returns once the writer has finished.
boost::asio::awaitable<void> run_lan_realtime_ws_session(boost::asio::ip::tcp::socket& socket, LanRealtimeContext ctx,
                                                         std::string session_id, LanWsPeer peer, std::string early,
                                                         LanWsSessionOptions options);

}  // namespace vantrel::lan_realtime
