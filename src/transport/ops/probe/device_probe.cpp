/*
 * Builds a fresh DeviceState by asking the clock over USB, over the LAN, or over both. The probe
 * starts from preset values and tries one USB transaction where the route allows it, adding LAN
 * replies on top in automatic mode. After a USB failure it walks the candidate LAN addresses and
 * stops at the first that answers. The reply parsers mostly overwrite just what a reply holds, so
 * the order of calls decides which source wins. Sessions read over USB stay cached in the context
 * between probes, under the cache's mutex.
 */
#include "transport/ops/probe/device_probe.hpp"

#include "transport/link/error_codes.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/lan_link_client.hpp"
#include "transport/ops/probe/state_replies.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

constexpr std::int64_t kUsbStatusWaitMs = 350;
constexpr std::int64_t kLanReadTimeoutMs = 500;
constexpr std::int64_t kEnrichAgentTimeoutMs = 250;
constexpr std::int64_t kEnrichReadTimeoutMs = 300;
constexpr std::int64_t kLanStateTimeoutMs = 350;
constexpr std::string_view kEndpointSeparator = " \xC2\xB7 ";  // space, middle dot, space

// Unsigned is tested first because is_number_integer is true for unsigned values too, and reading
// one above 2^63-1 as int64 would turn it negative. 0, negatives, floats such as 3.0 and other
// types give none.
std::optional<std::uint64_t> positive_integer(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        return n > 0 ? std::optional(n) : std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Takes no lock itself: the caller must hold cache.mutex, as both callers do.
void reset_session_cache(UsbSessionCache& cache) {
    cache.port_path.clear();
    cache.slots.clear();
}

// Brings the cache up to the revisions the status reply lists and puts the
// cached session objects into the reply. Only changed slots are fetched, so
// a steady clock costs no request here.
void sync_usb_sessions(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port, const std::string& port,
                       Json& status) {
    const Json& revisions = status["session_revisions"];
    UsbSessionCache& cache = *ctx.usb_sessions;
    std::lock_guard lock(cache.mutex);
    // Slots are keyed by number alone, so entries from another port would pass for this clock's; a
    // new port starts with an empty cache.
    if (cache.port_path != port) {
        cache.port_path = port;
        cache.slots.clear();
    } else {
        // Drops slots that the list no longer covers or gives as 0. With slots 0, 1 and 5 cached
        // and revisions [7,0,9], slots 1 and 5 go; slot 0 stays, even if outdated, for the loop
        // below to refresh.
        for (auto it = cache.slots.begin(); it != cache.slots.end();) {
            const bool keep = it->first < revisions.size() && positive_integer(revisions[it->first]);
            it = keep ? std::next(it) : cache.slots.erase(it);
        }
    }
    const std::size_t asked = std::min<std::size_t>(revisions.size(), kUsbSessionSlots);
    for (std::size_t i = 0; i < asked; ++i) {
        auto revision = positive_integer(revisions[i]);
        if (!revision) continue;
        auto cached = cache.slots.find(i);
        if (cached != cache.slots.end() && cached->second.first == *revision) continue;
        auto reply = usb::usb_mcp_transaction(ctx, preferred_port, Json{{"action", "session_get"}, {"slot", i}},
                                         kUsbStatusWaitMs, false);
        // After a failed request the remaining slots are not asked. Their old entries stay in the
        // list, and as their sequence still differs from the revision, a later probe asks again.
        if (!reply) break;
        const Json& r = reply->reply;
        if (!r.is_object()) continue;
        auto sessions = r.find("sessions");
        if (sessions == r.end() || !sessions->is_array()) continue;
        // An empty array says the slot holds no session, so its entry goes. A malformed reply, by
        // contrast, leaves the old entry in place.
        if (sessions->empty()) {
            cache.slots.erase(i);
            continue;
        }
        const Json& first = sessions->front();
        if (!first.is_object()) continue;
        auto slot = first.contains("slot") ? non_negative_integer(first["slot"]) : std::nullopt;
        auto seq = first.contains("event_seq") ? non_negative_integer(first["event_seq"]) : std::nullopt;
        // Cached with the object's own event_seq, not the revision from the status. If the status
        // listed 7 and the session reached 8 meanwhile, 8 is stored and matches a later list that
        // gives 8.
        if (slot && *slot == i && seq) cache.slots[i] = {*seq, first};
    }
    // Ordered by slot with gaps left out: cached slots 0 and 3 give two entries, so the number
    // inside each object, not its position, tells the slot.
    Json list = Json::array();
    for (std::uint64_t i = 0; i < kUsbSessionSlots; ++i) {
        auto it = cache.slots.find(i);
        if (it != cache.slots.end()) list.push_back(it->second.second);
    }
    status["sessions"] = std::move(list);
}

// The parsers leave these members alone when a reply lacks them, so the values set here reach the
// result for whatever the clock does not report. An unset device_paired means "not reported".
DeviceState start_state() {
    DeviceState s = device_state_default();
    s.connected = false;
    s.via = DeviceVia::none;
    s.available_usb_ports = usb::list_serial_port_candidates();
    s.pomo_phase = "FOCUS";
    s.pomo_preset_min = 25;
    s.volume = 80;
    s.device_paired.reset();
    s.last_error.reset();
    return s;
}

void enrich_over_lan(const ClockLinkContext& ctx, DeviceState& state, const std::string& base) {
    auto agent = fetch_agent_state(ctx, base, kEnrichAgentTimeoutMs);
    if (!agent) return;
    state.via = DeviceVia::usb_http;
    state.endpoint = state.usb_port + std::string(kEndpointSeparator) + base;
    parse_agent_state_record(state, *agent);
    // A turn already claimed from the USB info stays with USB; this call then updates just the
    // flags and the challenge.
    local_talk_lan_ready(ctx, state, *agent, base);
    lan::remember_clock_lan_host(ctx, state.wifi_ip, state.is_ap);
    // Order matters: the OTA reply overwrites, while the status reply only fills members that are
    // still blank.
    if (auto ota = lan::get_clock_json(ctx, base, "/api/system/ota-slots", kEnrichReadTimeoutMs)) apply_ota_slots(state, *ota);
    if (auto st = lan::get_clock_json(ctx, base, "/api/status", kEnrichReadTimeoutMs)) apply_status_reply(state, *st);
}

}  // namespace

Result<UsbProbeResult> usb_probe_task(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port) {
    return usb::run_usb_transaction(ctx, [&]() -> Result<UsbProbeResult> {
        auto info = usb::request_hil_info(ctx, preferred_port);
        if (!info) return std::move(info).error();
        UsbProbeResult out{info->port, std::move(info->info), std::nullopt};
        auto status = usb::usb_mcp_transaction(ctx, preferred_port, Json{{"action", "status"}}, kUsbStatusWaitMs, false);
        if (!status) return out;  // no status: the session cache stays as it is
        out.status = std::move(status->reply);
        Json& st = *out.status;
        if (st.is_object() && st.contains("session_revisions") && st["session_revisions"].is_array()) {
            sync_usb_sessions(ctx, preferred_port, out.port, st);
        } else {
            // No revision list means nothing to check cached sessions against, so they are
            // dropped.
            std::lock_guard lock(ctx.usb_sessions->mutex);
            reset_session_cache(*ctx.usb_sessions);
        }
        return out;
    });
}

// Each request gets the full timeout_ms, so up to three in a row can take about three times that.
std::optional<Json> fetch_agent_state(const ClockLinkContext& ctx, const lan::ClockBaseUrl& base, std::int64_t timeout_ms) {
    auto first = lan::get_clock_json(ctx, base, "/api/v1/agent/state", timeout_ms);
    if (first) return std::move(first).value();
    // Older firmware keeps the state at the older path.
    const std::string& code = first.error().code();
    // Only replies saying the path or method is not supported lead to the older path. A timeout or
    // other error goes straight to the state endpoint.
    if (code == errc::kHttpNotFound || code == errc::kHttpMethodNotAllowed || code == errc::kHttpNotImplemented) {
        auto older = lan::get_clock_json(ctx, base, "/api/state", timeout_ms);
        if (older) return std::move(older).value();
    }
    return fetch_clock_state(ctx, base, timeout_ms);
}

std::optional<Json> fetch_clock_state(const ClockLinkContext& ctx, const lan::ClockBaseUrl& base, std::int64_t timeout_ms) {
    auto ep = lan::resolve_clock_endpoint(ctx, base, "/");
    if (!ep) return std::nullopt;
    auto url = lan::parse_clock_lan_address(ep->url, ctx.lan_address_policy);
    if (!url) return std::nullopt;
    auto client = lan::clock_lan_client(ctx);
    if (!client) return std::nullopt;
    auto state = lan::clock_lan_state(**client, *url, timeout_ms);
    if (!state) return std::nullopt;
    return std::move(state).value();
}

void local_talk_lan_ready(const ClockLinkContext& ctx, DeviceState& state, const Json& agent_state,
                          const lan::ClockBaseUrl& base) {
    if (agent_state.is_object() && agent_state.contains("local_talk_lan_ready")) {
        read_local_talk_state(state, agent_state, "lan");
        return;
    }
    // Needs fw_variant already parsed, which both callers do first.
    if (state.fw_variant != "parlo-clock") return;
    if (auto lan = fetch_clock_state(ctx, base, kLanStateTimeoutMs)) read_local_talk_state(state, *lan, "lan");
}

void check_lan_link_identity(const ClockLinkContext& ctx, DeviceState& state) {
    std::lock_guard lock(ctx.lan_endpoint->mutex);
    const lan::LanEndpoint& ep = *ctx.lan_endpoint;
    // An empty remembered challenge: no link was verified.
    const bool same_clock = ep.host && *ep.host == state.wifi_ip && !ep.challenge.empty() &&
                            ep.challenge == state.local_talk_lan_challenge;
    if (!same_clock) state.local_talk_lan_ready = false;
}

DeviceState probe_device_state(const ClockLinkContext& ctx, const ClockRoute& route) {
    DeviceState state = start_state();
    const bool automatic = route.mode == TransportMode::automatic;

    if (route_allows_usb(route)) {
        auto usb = usb_probe_task(ctx, route.preferred_port);
        if (usb) {
            state.connected = true;
            state.via = DeviceVia::usb;
            state.usb_port = usb->port;
            state.endpoint = usb->port;
            parse_hil_info_record(state, usb->info);
            if (usb->status) parse_agent_state_record(state, *usb->status);
            lan::remember_clock_lan_host(ctx, state.wifi_ip, state.is_ap);
            const std::string ip(util::trim_unicode(state.wifi_ip));
            if (automatic && !state.is_ap && lan::usable_clock_lan_ip(ip, false))
                enrich_over_lan(ctx, state, "http://" + ip);
            return state;
        }
        {
            // Scoped so the lock ends before the LAN requests. With the cache empty, the next USB
            // probe fetches every listed session anew.
            std::lock_guard lock(ctx.usb_sessions->mutex);
            reset_session_cache(*ctx.usb_sessions);
        }
        state.last_error = usb.error().text();
        if (route.mode == TransportMode::usb) return state;
    }

    const std::int64_t agent_timeout = automatic && usb::usb_port_available(route.preferred_port) ? 500 : 800;
    for (const lan::ClockBaseUrl& candidate : lan::clock_base_url_candidates(ctx, route)) {
        auto agent = fetch_agent_state(ctx, candidate, agent_timeout);
        if (!agent) continue;
        state.connected = true;
        // Set before the info is parsed: read_local_talk_state checks via to keep that info from
        // claiming a turn for USB.
        state.via = DeviceVia::http;
        state.endpoint = candidate;
        state.last_error.reset();
        parse_agent_state_record(state, *agent);
        if (auto info = lan::get_clock_json(ctx, candidate, "/api/v1/hil/info", kLanReadTimeoutMs))
            parse_hil_info_record(state, *info);
        local_talk_lan_ready(ctx, state, *agent, candidate);
        if (auto ota = lan::get_clock_json(ctx, candidate, "/api/system/ota-slots", kLanReadTimeoutMs))
            apply_ota_slots(state, *ota);
        if (auto st = lan::get_clock_json(ctx, candidate, "/api/status", kLanReadTimeoutMs))
            apply_status_reply(state, *st);
        lan::remember_clock_lan_host(ctx, state.wifi_ip, state.is_ap);
        return state;
    }
    // A USB error stored above is kept, as it says more than the general text.
    if (!state.last_error) state.last_error = std::string(kNoClockFound);
    return state;
}

}  // namespace vantrel::transport
