// The runnable remote agent modes: the built-in four and the cloud's list.
#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "cloud_client/remote_agent.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

// The values are positional, so every entry has to keep the order RemoteAgentMode expects; the
// three bools at the end could be swapped without a compile error. The ids double as keys:
// merge_one looks cloud entries up by them, so renaming one cuts it off from its cloud
// counterpart.
std::vector<RemoteAgentMode> builtin_modes() {
    return {
        {"cloud_sandbox_agent", "Cloud Daily Briefing Agent",
         "Runs autonomous web digest, GitHub trending & market tools in the cloud and speaks the brief.",
         "Briefing Tools", 5,
         {"Summarize today's GitHub Trending AI & Rust projects and push a brief to my desk clock.",
          "Check crypto & AI hardware market pulse with 3 actionable takeaways.",
          "Digest top Hacker News engineering threads from the last 12 hours."},
         true, false, true},
        {"dual_host_podcast", "Dual-Host Live Podcast",
         "Generates a lively multi-turn Nova <-> Dr.Quack two-host dialogue with sequential stereo voice playback.",
         "Nova <-> Dr.Quack", 8,
         {"Debate ESP32-S3 vs RISC-V edge chips for open-source desk AI companions.",
          "Host a 4-turn morning briefing on local-first AI agents and WebRTC voice.",
          "Explain why dual-mic hardware AEC transforms voice UX in noisy rooms."},
         true, true, true},
        {"realtime_interview_tutor", "Interview & Speaking Tutor",
         "Scores fluency, clarity, and technical depth with an actionable coaching tip and voiced feedback.",
         "Rubric + Coaching", 5,
         {"Evaluate my answer: To avoid OTA bricking on dual-bank ESP32 flash, I verify image headers and arm an RTC "
          "watchdog before flipping otadata.",
          "Mock interview me on designing a low-latency WebSocket + WebRTC voice gateway.",
          "Polish my 45-second English elevator pitch for an open hardware kickstarter."},
         true, false, true},
        {"remote_intercom", "AI Voice Remote Intercom",
         "Delivers a crisp AI-voiced message across the network to your target desk clock and desktop speaker.",
         "Cross-Net Push", 2,
         {"Dinner is ready downstairs! Wrap up your commit and come eat.",
          "Production build succeeded and all 48 tests passed \u2014 ready to review.",
          "Take a 5-minute hydration and stretch break away from the monitor."},
         false, false, true},
    };
}

// The cloud's list: the first of modes, data.modes, items, or the root array.
const util::Json* find_mode_list(const util::Json& root) {
    // The key is chosen by presence, not by type. {"modes": {}, "items": [...]} settles on
    // "modes", fails the array test at the end and gives nullptr; "items" is not tried.
    const util::Json* found = nullptr;
    if (const util::Json* m = member(root, "modes")) found = m;
    else if (const util::Json* data = member(root, "data"); data && data->is_object() && member(*data, "modes"))
        found = member(*data, "modes");
    else if (const util::Json* items = member(root, "items")) found = items;
    else if (root.is_array()) found = &root;
    // nullptr makes merge_remote_agent_modes leave the built-in list in place.
    return found && found->is_array() ? found : nullptr;
}

// Builds one mode from a cloud entry. A field the entry lacks comes from the built-in mode with
// the same id, and failing that from a fixed default. An entry without a usable id gives nullopt,
// and the caller skips it while keeping the others.
std::optional<RemoteAgentMode> merge_one(const util::Json& e, const std::vector<RemoteAgentMode>& builtin) {
    auto raw_id = text_field(e, {"id", "mode", "key"});
    if (!raw_id || util::trim_unicode(*raw_id).empty()) return std::nullopt;
    const RemoteAgentMode* match = nullptr;
    for (const auto& b : builtin)
        if (b.id == *raw_id) match = &b;
    RemoteAgentMode m;
    m.id = std::string(util::trim_unicode(*raw_id));

    const util::Json* examples = nullptr;
    // Stops at the first name present, even if its value is not an array; the later names are then
    // ignored and the built-in examples step in.
    for (const char* name : {"examples", "sample_prompts", "presets"})
        if ((examples = member(e, name))) break;
    if (examples && examples->is_array())
        for (const auto& x : *examples)
            if (x.is_string()) {
                std::string t(util::trim_unicode(x.get<std::string>()));
                if (!t.empty()) m.examples.push_back(std::move(t));
            }
    // Runs after trimming and filtering, so [] or ["  ", 7] counts as no examples: a known mode
    // shows its built-in ones, an unknown one keeps an empty list.
    if (m.examples.empty() && match) m.examples = match->examples;

    m.title = text_field(e, {"title", "name", "label"}).value_or(match ? match->title : m.id);
    m.description = text_field(e, {"description", "desc", "summary"}).value_or(match ? match->description : "");
    m.badge = text_field(e, {"badge"}).value_or(match ? match->badge : "");
    // For example, {"id": "remote_intercom"} costs 2, from the built-in entry, while {"id": "x"}
    // matches nothing and costs 5.
    m.credits_cost = int_field(e, {"credits_cost", "estimated_credits", "credits", "cost_credits"})
                         .value_or(match ? match->credits_cost : 5);
    m.supports_agora = bool_field(e, {"supports_agora", "realtime_ready"}).value_or(match ? match->supports_agora : true);
    m.dual_voice = bool_field(e, {"dual_voice"}).value_or(match ? match->dual_voice : m.id == "dual_host_podcast");
    // Unlike the fields above, this one does not consult the built-in entry: a mode the cloud
    // lists without a flag counts as available.
    m.available = bool_field(e, {"available", "enabled"}).value_or(true);
    return m;
}

}  // namespace

// Serves two callers: the fetch uses it as the reply when something fails, the merge as the
// starting point it then overwrites.
RemoteAgentModesReply builtin_remote_agent_modes(bool from_cloud, std::optional<std::string> error) {
    RemoteAgentModesReply r;
    // Stays true even with an error set, because the built-in list is still usable; from_cloud and
    // error tell a fallback from a cloud reply.
    r.ok = true;
    r.from_cloud = from_cloud;
    r.agora_configured = false;
    r.agora_provider = "edge-do-fallback";
    r.modes = builtin_modes();
    r.error = std::move(error);
    return r;
}

RemoteAgentModesReply merge_remote_agent_modes(const util::Json& root) {
    // r.modes holds the built-in list while the entries are merged, since merge_one reads its
    // defaults from there.
    RemoteAgentModesReply r = builtin_remote_agent_modes(true, std::nullopt);
    if (const util::Json* list = find_mode_list(root)) {
        std::vector<RemoteAgentMode> merged;
        for (const auto& e : *list)
            if (auto m = merge_one(e, r.modes)) merged.push_back(std::move(*m));
        // With no usable entry the built-in list stays, so the reply is not left without modes.
        if (!merged.empty()) {
            // Cloud entries come first in their own order, then the built-in modes they did not
            // name. A list of "remote_intercom" and "x" gives those two followed by the other
            // three built-in modes, five in all.
            for (const auto& b : r.modes) {
                bool taken = false;
                for (const auto& m : merged) taken = taken || m.id == b.id;
                if (!taken) merged.push_back(b);
            }
            // Must wait until the loop is done, because b refers into r.modes.
            r.modes = std::move(merged);
        }
    }
    // A root array has no place for these settings, so the defaults from the built-in reply stand.
    if (root.is_object()) {
        const util::Json* agora = member(root, "agora");
        const util::Json* realtime = member(root, "realtime");
        // The search ends at the first place that yields a value, and false is a value:
        // "agora_configured": false at the top outranks "configured": true inside "agora".
        std::optional<bool> configured = bool_field(root, {"agora_configured", "agora_ready"});
        if (!configured && agora) configured = bool_field(*agora, {"configured", "enabled"});
        if (!configured && realtime) configured = bool_field(*realtime, {"agora_configured"});
        r.agora_configured = configured.value_or(false);
        std::optional<std::string> provider = text_field(root, {"agora_provider"});
        if (!provider && agora) provider = text_field(*agora, {"provider"});
        if (!provider) provider = text_field(root, {"active_rtc_provider"});
        // Depends on agora_configured, which therefore has to be settled first.
        r.agora_provider = provider.value_or(r.agora_configured ? "agora-parlo" : "edge-do-fallback");
    }
    return r;
}

// Has no failure result of its own: a failed step returns the built-in modes with from_cloud false
// and the reason in error.
RemoteAgentModesReply fetch_remote_agent_modes(std::string_view base_url_setting, std::string_view token) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    auto client = cloud_http_client();
    if (!client) return builtin_remote_agent_modes(false, client.error().text());
    util::HttpRequest request;
    request.url = base + "/api/v1/remote-agent/modes";
    const std::string bearer(util::trim_unicode(token));
    // A blank token means the request goes out without authorization instead of being refused
    // here.
    if (!bearer.empty()) cloud_bearer_auth(request, bearer);
    auto response = (*client)->send(request);
    if (!response) return builtin_remote_agent_modes(false, "Remote agent modes unavailable: " + response.error().text());
    // The body is read before the status is judged, because the error text for a non-2xx reply is
    // taken from it.
    auto body = cloud_body_text(*response);
    if (!body) return builtin_remote_agent_modes(false, body.error().text());
    const std::string& text = *body;
    if (!response->is_2xx()) return builtin_remote_agent_modes(false, parse_cloud_error_body(response->status, text));
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return builtin_remote_agent_modes(false, "JSON parse error: " + parsed.error().text());
    return merge_remote_agent_modes(*parsed);
}

util::OrderedJson write_remote_agent_modes_reply(const RemoteAgentModesReply& r) {
    util::OrderedJson modes = util::OrderedJson::array();
    for (const auto& m : r.modes) {
        util::OrderedJson j = util::OrderedJson::object();
        j["id"] = m.id;
        j["title"] = m.title;
        j["description"] = m.description;
        j["badge"] = m.badge;
        j["credits_cost"] = m.credits_cost;
        j["examples"] = m.examples;
        j["supports_agora"] = m.supports_agora;
        j["dual_voice"] = m.dual_voice;
        j["available"] = m.available;
        modes.push_back(std::move(j));
    }
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = r.ok;
    out["from_cloud"] = r.from_cloud;
    out["agora_configured"] = r.agora_configured;
    out["agora_provider"] = r.agora_provider;
    out["modes"] = std::move(modes);
    // The key is written in both cases, as null when there is no error, so readers can rely on it
    // being there.
    out["error"] = r.error ? util::OrderedJson(*r.error) : util::OrderedJson(nullptr);
    return out;
}

}  // namespace vantrel::cloud_client
