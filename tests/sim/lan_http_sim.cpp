/*
 * Answers the clock's HTTP API out of one shared ClockModel. A request that reaches the peer's
 * fallback goes through a chain of route checks, which read or change the model and build a reply.
 * A test can put its own handler on a route or a fault in front of it; both are passed on to the
 * peer, which also keeps the request log. The fallback and the test handlers take the model's
 * mutex before touching it, so the route code and JSON builders don't lock for themselves.
 */
#include "sim/lan_http_sim.hpp"

#include <mutex>

#include "sim/screen_sim.hpp"

namespace vantrel::sim {

using nlohmann::json;

namespace {

LanReply json_reply(const json& j, int status = 200) { return peer_json(j, status); }

// Shared by unknown routes and by a clip request while no voice clip is stored.
LanReply not_found() { return json_reply(json{{"ok", false}, {"error", "not_found"}}, 404); }

// With exceptions turned off, malformed or empty text parses to a discarded value and becomes
// nullopt. A literal `null` is valid JSON and comes back as a value.
std::optional<json> parse_body(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// A rejection wins and is the one outcome with status 400. Otherwise a config follow-up, if
// present, is sent in place of the ordinary reply.
LanReply mcp_reply(ClockModel& m, const json& request) {
    McpOutcome out = m.apply_mcp(request);
    if (out.rejected) return json_reply(json{{"ok", false}, {"error", out.error}}, 400);
    if (out.config_followup) return json_reply(*out.config_followup);
    return json_reply(out.reply);
}

// The built-in routes: the clock's LAN API.
LanReply builtin_route(const LanRequestRecord& req, ClockModel& m) {
    // Method and path are compared as one exact string, so a known path with another method
    // doesn't match.
    const std::string key = req.method + " " + req.path;
    // These two route groups see the request first; whatever they claim never reaches the checks
    // below.
    if (auto card = recorder_route(req, m.recorder)) return std::move(*card);
    if (auto tools = edition_route(req, m.editions)) return std::move(*tools);
    // Parsed for each request that gets here, binary uploads included. A failed parse matters just
    // for the paths in json_route.
    auto body = parse_body(req.body);
    if (key == "GET /api/status") return json_reply(sim_status_json(m));
    if (key == "GET /api/v1/hil/info") return json_reply(m.info_json());
    if (key == "GET /api/system/ota-slots") return json_reply(sim_ota_slots_json(m));
    if (key == "GET /api/v1/agent/state" || key == "GET /api/state") return json_reply(sim_agent_state_json(m));
    if (key == "GET /api/v1/parlo/state") return json_reply(sim_lan_state_json(m));
    if (key == "GET /api/v1/device/config")
        return json_reply(json{{"schema", "device_config_v1"}, {"config", m.config}});
    if (key == "GET /api/v1/screen/capture.bmp") return LanReply{200, "image/bmp", sim_screen_bmp(m, /*top_down=*/false)};
    if (key == "GET /api/v1/agent/voice/clip.wav" || key == "GET /api/v1/voice/clip.wav") {
        if (m.voice_clip.empty()) return not_found();
        return LanReply{200, "audio/wav", std::string(m.voice_clip.begin(), m.voice_clip.end())};
    }
    if (req.method == "POST") {
        // The list is used twice: to refuse a body that isn't JSON, and to give a plain ok to
        // paths without a branch of their own. A path added here alone accepts any JSON and
        // changes nothing in the model.
        const bool json_route = req.path == "/api/v1/agent/mcp" || req.path == "/api/v1/agent/config" ||
                                req.path == "/api/v1/device/config" || req.path == "/api/v1/device/audio-test" ||
                                req.path == "/api/system/ota-pull" || req.path == "/api/v1/agent/voice/clear" ||
                                req.path == "/api/v1/agent/voice/transcript" ||
                                req.path == "/api/v1/system/lang" || req.path == "/api/v1/parlo/local-intercom" ||
                                req.path == "/api/v1/agent/event" || req.path == "/api/config" ||
                                req.path == "/api/system/ota-swap" || req.path == "/api/reboot" ||
                                req.path == "/api/system/poweroff" || req.path == "/api/system/usb-download";
        // The branches below dereference body without checking, which relies on this return.
        if (json_route && !body) return json_reply(json{{"ok", false}, {"error", "invalid_json"}}, 400);
        if (req.path == "/api/v1/agent/mcp") return mcp_reply(m, *body);
        if (req.path == "/api/v1/device/config") {
            // Takes a wrapped or a bare config: {"config":{"a":1}} and {"a":1} both store {"a":1}.
            // If "config" isn't an object, as in {"config":5}, the whole body is stored. A body
            // that is no object, such as an array, leaves the config as it was and is still
            // answered ok.
            if (body->contains("config") && (*body)["config"].is_object()) m.config = (*body)["config"];
            else if (body->is_object()) m.config = *body;
            return json_reply(json{{"ok", true}});
        }
        if (req.path == "/api/v1/system/lang") {
            // contains() is false on JSON that isn't an object, so an array or number gets through
            // without an exception and leaves the language unchanged.
            if (body->contains("lang") && (*body)["lang"].is_string()) m.ui_lang = (*body)["lang"].get<std::string>();
            return json_reply(json{{"ok", true}});
        }
        if (json_route) return json_reply(json{{"ok", true}});
        if (req.path == "/api/v1/agent/tts-adpcm" || req.path == "/api/v1/device/signature-sound" ||
            req.path == "/api/v1/device/custom-voice" || req.path == "/api/v1/agent/rich-card" ||
            req.path == "/api/v1/agent/custom-avatar") {
            // Uploads go on as raw bytes with their headers as a JSON object; if a header name
            // came twice, the later value would stand.
            json headers = json::object();
            for (const auto& [name, value] : req.headers) headers[name] = value;
            m.uploads.receive_lan(req.path, headers, req.body);
            return json_reply(json{{"ok", true}, {"bytes", req.body.size()}});
        }
    }
    return not_found();
}

}  // namespace

// Builds the state in layers, and empty optional values are left out rather than sent as "". For
// wifi_ip a set address wins, an empty one with no SSID gives "", and an SSID without an address
// gives a fixed one.
json sim_agent_state_json(const ClockModel& m) {
    json j{
        {"fw_variant", m.fw_variant},
        {"fw_version", m.fw_version},
        {"device_mac", m.device_mac},
        {"ui_state", m.ui_state},
        {"wifi_ip", !m.wifi_ip.empty() ? m.wifi_ip : m.wifi_ssid.empty() ? "" : "192.168.1.50"},
        {"is_ap", m.is_ap},
        {"volume", m.volume},
        {"notification", {{"seq", m.notification_seq}, {"message", m.notification_msg}}},
        {"local_talk_lan_ready", m.local_talk_lan_ready},
        {"task_image_waiting", m.task_image_waiting},
    };
    if (!m.local_talk_lan_challenge.empty()) j["local_talk_lan_challenge"] = m.local_talk_lan_challenge;
    // update() replaces keys of the same name set above, and the assignments further down can in
    // turn replace what it brought in.
    j.update(m.voice_members());
    if (m.env_valid)
        j["env"] = json{{"valid", true}, {"sensor", m.env_sensor}, {"temp_c", m.temp_c}, {"rh_pct", m.rh_pct}};
    if (!m.avatar_name.empty()) j["persona"] = json{{"name", m.avatar_name}};
    if (!m.avatar_id.empty()) j["avatar_id"] = m.avatar_id;
    if (!m.clock_hhmm.empty()) j["clock_hhmm"] = m.clock_hhmm;
    // Entries that aren't objects are dropped; the key is present even when no session is left.
    json sessions = json::array();
    for (const auto& s : m.sessions)
        if (s.is_object()) sessions.push_back(s);
    j["sessions"] = sessions;
    return j;
}

json sim_status_json(const ClockModel& m) {
    return json{{"ok", true},
                {"device_mac", m.device_mac},
                {"running_partition", m.running_partition},
                {"config", {{"wifi_ssid", m.wifi_ssid}, {"ota_base_url", m.ota_base_url}}}};
}

json sim_ota_slots_json(const ClockModel& m) {
    json j{{"ok", true},
                {"running_partition", m.running_partition},
                {"running_variant", m.fw_variant},
                {"running_version", m.fw_version},
                {"other_partition", m.other_partition},
                {"other_valid", m.other_valid},
                {"other_label", ""},
                {"other_version", ""},
                {"ota_base_url", m.ota_base_url},
                {"pull_state", "idle"},
                {"catalog", json::array()}};
    // Merged last, so a test can override any default above, for example "pull_state".
    j.update(m.ota_extra);
    return j;
}

json sim_lan_state_json(const ClockModel& m) {
    json j{{"local_talk_lan_ready", m.local_talk_lan_ready}};
    // Without a challenge the key is absent, not empty.
    if (!m.local_talk_lan_challenge.empty()) j["local_talk_lan_challenge"] = m.local_talk_lan_challenge;
    return j;
}

// The body limit is 32u << 20, or 33,554,432 bytes, which leaves room for large uploads.
LanHttpSim::LanHttpSim(ClockModelPtr model)
    : model_(std::move(model)), peer_(std::make_unique<HttpPeer>(PeerOptions{.body_limit = 32u << 20,
                                                                              .idle = std::chrono::seconds(30),
                                                                              .server = "clock-sim"})) {
    // The lambda holds its own copy of the model pointer instead of `this`. The lock lasts until
    // the reply is built, as the JSON builders require.
    peer_->fallback([m = model_](const LanRequestRecord& req) {
        std::lock_guard lock(m->mutex);
        return builtin_route(req, *m);
    });
}

// Members are destroyed in reverse order, so the peer goes before this object's model pointer.
LanHttpSim::~LanHttpSim() = default;

HttpPeer& LanHttpSim::peer() { return *peer_; }
std::uint16_t LanHttpSim::port() const { return peer_->port(); }
std::string LanHttpSim::base_url() const { return peer_->base_url(); }

void LanHttpSim::set_fault(const std::string& method, const std::string& path, LanFault fault) {
    PeerFault f{.delay_ms = fault.delay_ms,
                .drop = fault.close_before_reply,
                .status = fault.status,
                .body = fault.body,
                .cut_mid_body = fault.close_mid_body,
                .times = fault.times,
                .gate = fault.gate};
    // Set for a replacement body alone; a status fault without a body leaves the content type
    // alone.
    if (fault.body) f.content_type = "text/plain";
    if (fault.oversize_bytes > 0) {
        // Valid JSON of exactly the asked size, so only its size is wrong.
        const std::size_t n = fault.oversize_bytes;
        // The frame {"pad":""} takes 10 characters, so n = 12 gives two x's inside it and 12 bytes
        // in all. Below 10 the frame doesn't fit and the body is n spaces. This replaces
        // fault.body if both are set.
        f.body = n >= 10 ? "{\"pad\":\"" + std::string(n - 10, 'x') + "\"}" : std::string(n, ' ');
    }
    peer_->set_fault(method, path, std::move(f));
}

void LanHttpSim::clear_faults() { peer_->clear_faults(); }

// The handler runs with the model's mutex held, so it can use the model directly, but a slow one
// holds up the other routes that need the lock.
void LanHttpSim::set_handler(const std::string& method, const std::string& path, Handler handler) {
    peer_->route(method, path, [m = model_, h = std::move(handler)](const LanRequestRecord& req) {
        std::lock_guard lock(m->mutex);
        return h(req, *m);
    });
}

// Replaces the built-in route, so the declined POST leaves the model untouched.
void LanHttpSim::decline_post(const std::string& path, const std::string& error) {
    set_handler("POST", path, [error](const LanRequestRecord&, ClockModel&) {
        return json_reply(json{{"ok", false}, {"error", error}});
    });
}

std::vector<LanRequestRecord> LanHttpSim::requests() const { return peer_->requests(); }

std::size_t LanHttpSim::count(const std::string& method, const std::string& path) const {
    return peer_->count(method, path);
}

void LanHttpSim::clear_requests() { peer_->clear_requests(); }

}  // namespace vantrel::sim
