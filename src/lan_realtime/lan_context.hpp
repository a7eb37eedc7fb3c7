#pragma once
// What every connection of the LAN realtime server works with: the settings
// reader, the clock notification, the listener's published state, and the
// few things the server needs besides (the trusted clock and whether the
// connection's local peer is our user, for the trust check, the runtime for
// blocking work, the endpoint prober).
// Copied into every connection.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lan_realtime/lan_http.hpp"
#include "lan_realtime/local_brains.hpp"
#include "settings/desktop_settings.hpp"
#include "speech/synthesis.hpp"
#include "speech/transcribe.hpp"
#include "state/app_state.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::lan_realtime {

// What the kernel said about a connection's peer (lan_peer_facts): asked
// when it arrives, and again by a voice session's turn when it may have
// changed (lan_peer_facts_stale).
struct LanPeerFacts {
    // The peer at 127.0.0.1 or ::1 is a process of this program's own user
    // (the owner of its socket).
    bool local_user = false;
    // The neighbour table's MACs for the peer's address, read when it is the
    // USB clock's.
    std::vector<std::string> link_addresses;
    // The USB clock when they were read, and when.
    std::optional<state::TrustedClock> usb_clock;
    std::chrono::steady_clock::time_point read_at{};
};

// A voice session's turn asks about the clock's address again when the
// answer it has is this old.
inline constexpr std::chrono::milliseconds kLanPeerFactsMaxAge{3'000};

// Asks whether an address (URL or host:port) takes a TCP connection in time.
using TcpProbe = std::function<boost::asio::awaitable<bool>(std::string address, std::chrono::milliseconds limit)>;
// A task (not yet started) that shows the text on the clock.
using ClockNotify = std::function<boost::asio::awaitable<void>(std::string text)>;

// What the voice turns recognise, ask and speak with (blocking; run on the
// pool). Empty members are the real ones: transcribe_audio_file,
// local_brain_reply, synthesize_speech_wav.
struct LanTurnEngines {
    std::function<Result<speech::AsrTranscript>(const settings::DesktopSettings&, const std::filesystem::path&)>
        transcribe;
    std::function<LocalBrainReply(const LocalBrainRequest&)> brain;
    std::function<Result<speech::SynthesizedSpeech>(std::string_view, const settings::DesktopSettings&)> synthesize;
};

struct LanRealtimeContext {
    std::function<settings::DesktopSettings()> settings;
    ClockNotify notify_clock;
    std::shared_ptr<state::Locked<state::LanListenerState>> listener;
    bool allow_cli = true;
    // The clock trusted by its address (seen over USB, or the sealed link
    // verified); never the plain LAN route's report.
    std::shared_ptr<state::TrustedClockCell> trusted_clock;
    // Set per connection by the server before the first request is read.
    LanPeerFacts peer;
    runtime::Runtime* runtime = nullptr;
    TcpProbe tcp_probe;  // empty: probe_tcp_endpoint
    std::chrono::milliseconds probe_limit{220};
    LanTurnEngines engines;
};

LanRealtimeContext lan_realtime_context(const std::shared_ptr<state::AppState>& state, runtime::Runtime& runtime);

// Shows the text on the clock when it is connected (one attempt, result
// ignored); never fails.
boost::asio::awaitable<void> clock_notify_task(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime,
                                               std::string text);
// The words of the text joined by single spaces, at most 96 characters.
std::string clock_notify_message(std::string_view text);

// Whether the peer's facts need the kernel: a loopback user peer (127.0.0.1,
// ::1, also v4-mapped) or one at the USB clock's address. Quick.
bool lan_peer_needs_lookup(const LanRealtimeContext& ctx, const boost::asio::ip::address& peer);
// The facts about a peer: the owner of its socket, the neighbour table's
// entries for its address. Blocking (netlink, /proc): run on the pool.
LanPeerFacts lan_peer_facts(const LanRealtimeContext& ctx, const boost::asio::ip::tcp::endpoint& local,
                            const boost::asio::ip::tcp::endpoint& peer);
// The neighbour table's part of them alone, for a peer that is not 127.0.0.1
// or ::1: blocking when the peer is at the USB clock's address
// (lan_peer_needs_lookup), quick otherwise.
LanPeerFacts lan_clock_peer_facts(const LanRealtimeContext& ctx, const boost::asio::ip::address& peer);
// The facts may no longer hold: the USB clock (its address or its MAC) is
// another than the one they were read for, or the peer is at its address and
// they are `max_age` old. Never for 127.0.0.1 and ::1: a socket's owner is
// fixed when it is made and the far end of an established connection stays
// the same socket, so the owner asked once holds for the connection's life.
bool lan_peer_facts_stale(const LanRealtimeContext& ctx, const LanPeerFacts& facts,
                          const boost::asio::ip::address& peer, std::chrono::milliseconds max_age,
                          std::chrono::steady_clock::time_point now);
// Its first half alone: the USB clock is another than the one they were
// read for.
bool lan_peer_facts_for_another_clock(const LanRealtimeContext& ctx, const LanPeerFacts& facts,
                                      const boost::asio::ip::address& peer);
// The peer is a process of this user on this machine (127.0.0.1 or ::1, and
// the context's peer facts say its socket is ours) or the trusted clock
// (trusted_clock.hpp). Such peers are never refused for load. The owner rule
// separates accounts: another account on this machine is not trusted, while
// a process of this user, sandboxed or relaying for someone else, is.
bool is_trusted_lan_peer(const LanRealtimeContext& ctx, const boost::asio::ip::address& peer);
// The same judged with these facts instead of the context's.
bool is_trusted_lan_peer(const LanRealtimeContext& ctx, const LanPeerFacts& facts,
                         const boost::asio::ip::address& peer);
// A trusted peer whose request carries no Origin header: browsers always send
// one, the clock never does. Only such requests reach paid services or agents.
bool is_trusted_lan_request(const LanRealtimeContext& ctx, const boost::asio::ip::address& peer,
                            const LanRequest& request);

// Recognition settings for a request that is not trusted: nothing that bills
// the maker's cloud or an OpenAI key (cloud and Whisper API become the
// in-process recogniser, no Whisper fallback).
settings::DesktopSettings keep_recognition_local(settings::DesktopSettings settings);

}  // namespace vantrel::lan_realtime
