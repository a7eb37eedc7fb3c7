#include "lan_realtime/lan_context.hpp"

#include "platform/neighbour_table.hpp"
#include "platform/socket_owner.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "util/ip_address.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kNotifyMaxChars = 96;

// The two addresses the owner rule decides for. The rest of 127/8 is served
// as another host: it is never learned as the clock's, since any account
// here can connect from it.
bool is_user_loopback(const asio::ip::address& a) {
    return a == asio::ip::address(asio::ip::address_v4::loopback()) ||
           a == asio::ip::address(asio::ip::address_v6::loopback());
}

// Parameters by value: the task runs after the callback has returned.
asio::awaitable<void> notify_if_alive(std::weak_ptr<state::AppState> weak, runtime::Runtime* runtime, std::string text) {
    // A state that is already gone ends the task quietly. Otherwise the locked pointer moves into
    // the notification and keeps the state alive until it is finished.
    auto state = weak.lock();
    if (!state) co_return;
    auto task = clock_notify_task(std::move(state), *runtime, std::move(text));
    co_await std::move(task);
}

}  // namespace

LanRealtimeContext lan_realtime_context(const std::shared_ptr<state::AppState>& state, runtime::Runtime& runtime) {
    LanRealtimeContext ctx;
    std::weak_ptr<state::AppState> weak = state;
    ctx.settings = [weak] {
        // The reader can outlive the state, and then answers with default settings.
        if (auto s = weak.lock()) return settings::settings_snapshot(s->settings);
        return settings::default_desktop_settings();
    };
    // Weak: the state holds the server, which holds this context.
    ctx.notify_clock = [weak, rt = &runtime](std::string text) { return notify_if_alive(weak, rt, std::move(text)); };
    ctx.listener = state->lan_listener;
    ctx.trusted_clock = state->trusted_clock;
    // A plain pointer: the runtime has to outlive every copy of the context. The peer facts stay
    // at their defaults here, so a loopback peer is not trusted until they are filled in.
    ctx.runtime = &runtime;
    return ctx;
}

std::string clock_notify_message(std::string_view text) {
    std::string joined;
    std::size_t i = 0;
    bool gap = false;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t n = util::decode_utf8_at(text, i, cp);
        // An undecodable byte advances the scan by one, or the loop would never end; it is copied
        // as it stands.
        if (n == 0) n = 1;
        if (util::is_unicode_whitespace(cp)) {
            // Whitespace is only remembered here and written before the next word, so leading and
            // trailing runs vanish: "  Hi \n there " becomes "Hi there".
            gap = !joined.empty();
        } else {
            if (gap) joined.push_back(' ');
            gap = false;
            joined.append(text.substr(i, n));
        }
        i += n;
    }
    // The limit applies after joining and counts characters, so the cut does not split a
    // multi-byte one.
    joined.resize(util::utf8_prefix_bytes(joined, kNotifyMaxChars));
    return joined;
}

asio::awaitable<void> clock_notify_task(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime,
                                        std::string text) {
    if (!state->device_state.snapshot().connected) co_return;
    auto snapshot = settings::settings_snapshot(state->settings);
    util::Json request = util::Json::object();
    request["action"] = "notify";
    request["message"] = clock_notify_message(text);
    // The job runs on a pool thread, so it owns its route and request and shares ownership of the
    // state.
    auto job = [state, route = transport::clock_route_of(snapshot), request = std::move(request)] {
        (void)transport::send_clock_mcp(state->clock_link, route, request);
    };
    try {
        co_await runtime::run_blocking(runtime, std::move(job));
    } catch (...) {
        // Shutting down or a failed send: the turn never learns of it.
    }
}

bool lan_peer_needs_lookup(const LanRealtimeContext& ctx, const asio::ip::address& peer) {
    const auto a = util::unmapped_address(peer);
    return is_user_loopback(a) || (ctx.trusted_clock && ctx.trusted_clock->at_usb_address(a));
}

LanPeerFacts lan_peer_facts(const LanRealtimeContext& ctx, const asio::ip::tcp::endpoint& local,
                            const asio::ip::tcp::endpoint& peer) {
    if (!is_user_loopback(util::unmapped_address(peer.address()))) return lan_clock_peer_facts(ctx, peer.address());
    LanPeerFacts facts;
    // The time is taken before the lookup, so a slow read makes the facts look older, not fresher.
    facts.read_at = std::chrono::steady_clock::now();
    facts.local_user = platform::peer_is_this_user(platform::TcpConnectionEnds{local, peer});
    return facts;
}

LanPeerFacts lan_clock_peer_facts(const LanRealtimeContext& ctx, const asio::ip::address& peer) {
    LanPeerFacts facts;
    facts.read_at = std::chrono::steady_clock::now();
    if (!ctx.trusted_clock) return facts;
    // The clock first: should it change while the table is read, the facts
    // name the one before and are asked again.
    facts.usb_clock = ctx.trusted_clock->usb();
    const auto a = util::unmapped_address(peer);
    // For a peer at any other address the list stays empty and the neighbour table is not read.
    if (ctx.trusted_clock->at_usb_address(a))
        facts.link_addresses = platform::neighbour_link_addresses(a);
    return facts;
}

bool lan_peer_facts_for_another_clock(const LanRealtimeContext& ctx, const LanPeerFacts& facts,
                                      const asio::ip::address& peer) {
    if (is_user_loopback(util::unmapped_address(peer)) || !ctx.trusted_clock) return false;
    // Both sides are optional, so a clock that has appeared or gone since the read counts as a
    // change too.
    return ctx.trusted_clock->usb() != facts.usb_clock;
}

bool lan_peer_facts_stale(const LanRealtimeContext& ctx, const LanPeerFacts& facts, const asio::ip::address& peer,
                          std::chrono::milliseconds max_age, std::chrono::steady_clock::time_point now) {
    const auto a = util::unmapped_address(peer);
    if (is_user_loopback(a) || !ctx.trusted_clock) return false;
    if (lan_peer_facts_for_another_clock(ctx, facts, peer)) return true;
    // The age limit is inclusive: with 3000 ms, facts are kept at 2999 ms and stale at 3000. A
    // peer away from the clock's address does not age; only a change of clock makes its facts
    // stale.
    return ctx.trusted_clock->at_usb_address(a) && now - facts.read_at >= max_age;
}

bool is_trusted_lan_peer(const LanRealtimeContext& ctx, const asio::ip::address& peer) {
    return is_trusted_lan_peer(ctx, ctx.peer, peer);
}

bool is_trusted_lan_peer(const LanRealtimeContext& ctx, const LanPeerFacts& facts, const asio::ip::address& peer) {
    const auto a = util::unmapped_address(peer);
    // Returning here keeps a loopback peer of another user from reaching the clock rule.
    if (is_user_loopback(a)) return facts.local_user;
    return ctx.trusted_clock && ctx.trusted_clock->trusts(a, facts.link_addresses);
}

bool is_trusted_lan_request(const LanRealtimeContext& ctx, const asio::ip::address& peer, const LanRequest& request) {
    // The presence of the header decides, so even an empty Origin makes the request untrusted.
    return !request.header("origin") && is_trusted_lan_peer(ctx, peer);
}

settings::DesktopSettings keep_recognition_local(settings::DesktopSettings s) {
    if (s.asr_mode == settings::AsrMode::vantrel_cloud || s.asr_mode == settings::AsrMode::whisper)
        s.asr_mode = settings::AsrMode::macos;
    // Cleared whatever the mode, since settings already on a local recogniser may still have the
    // fallback switched on.
    s.whisper_fallback_on_unauth = false;
    return s;
}

}  // namespace vantrel::lan_realtime
