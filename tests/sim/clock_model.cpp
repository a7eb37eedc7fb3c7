/*
 * Plays a clock device in memory: its fields are the device's state, and requests read or change
 * them. Some methods render that state as JSON or pixels, others start or end voice turns, and
 * three entry points take commands: apply_mcp for action requests, apply_settings for named
 * settings and apply_action for plain action text. A voice turn is first started with a sequence
 * number, then pulled, and closed by a request naming the same number. Nothing here locks, so
 * threads sharing a model must take turns.
 */
#include "sim/clock_model.hpp"

#include <algorithm>

#include "sim/speech_sim.hpp"

namespace vantrel::sim {

using nlohmann::json;

json ClockModel::info_json() const {
    json info{
        {"fw_variant", fw_variant},
        {"fw_version", fw_version},
        {"device_mac", device_mac},
        {"ui_state", ui_state},
        {"net", {{"ssid", wifi_ssid},
                 {"ip", !wifi_ip.empty() ? wifi_ip : wifi_ssid.empty() ? "" : "192.168.1.50"},
                 {"is_ap", is_ap}}},
        {"extra", {{"ui_lang", ui_lang}, {"device_paired", !device_token.empty()}}},
    };
    if (env_valid) info["env"] = json{{"valid", true}, {"sensor", env_sensor}, {"temp_c", temp_c}, {"rh_pct", rh_pct}};
    if (!fb_crc32.empty()) info["fb_crc32"] = fb_crc32;
    if (!avatar_id.empty()) info["extra"]["avatar_id"] = avatar_id;
    if (!clock_hhmm.empty()) info["extra"]["clock_hhmm"] = clock_hhmm;
    if (task_image_waiting) info["extra"]["task_image_waiting"] = true;
    info["extra"].update(voice_members());
    info.update(info_extra);
    return info;
}

json ClockModel::voice_members() const {
    json out{{"local_talk_seq", local_talk_seq},
                {"local_talk_turn_transport", local_talk_turn_transport},
                {"local_talk_lan_ws", local_talk_lan_ws},
                {"voice_clip_seq", voice_clip_seq},
                {"voice_state", voice_state},
                {"partner_dialogue", partner_dialogue},
                {"partner_dialogue_state", partner_dialogue_state},
                {"voice_decision_seq", voice_decision_seq},
                {"voice_decision", voice_decision},
                {"voice_transcript", voice_transcript},
                {"audio_ready", audio_ready},
                {"muted", muted},
                {"dark_quiet", dark_quiet}};
    if (!local_talk_role.empty()) out["local_talk_role"] = local_talk_role;
    if (!role_display_name.empty()) out["role_display_name"] = role_display_name;
    return out;
}

// A recording already stored under this number is kept, so a test can supply its own before
// starting the turn; otherwise a generated tone is used.
void ClockModel::start_local_talk(std::uint64_t seq, const std::string& route) {
    local_talk_seq = seq;
    local_talk_turn_transport = route;
    if (!pulls.recordings.contains(seq)) {
        std::vector<std::uint8_t> pcm;
        for (std::int16_t s : sim_tone(16000, 1, 1.0)) {
            // Samples are stored low byte first: -2 is 0xFFFE and becomes FE FF. Going through the
            // unsigned type keeps the shift free of sign bits.
            const auto u = static_cast<std::uint16_t>(s);
            pcm.push_back(static_cast<std::uint8_t>(u & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        pulls.recordings[seq] = std::move(pcm);
    }
}

void ClockModel::start_partner_dialogue(std::uint64_t clip) {
    partner_dialogue = true;
    voice_clip_seq = clip;
    partner_dialogue_state = "WAITING";
    if (voice_clip.empty()) {
        const std::string wav = sim_wav_pcm16(16000, 1, sim_tone(16000, 1, 1.0));
        voice_clip.assign(wav.begin(), wav.end());
    }
}

// Shares the clip and its number with the partner dialogue, so raising a clip during a dialogue
// changes the number its closing request must name.
void ClockModel::raise_voice_clip(std::uint64_t seq) {
    voice_clip_seq = seq;
    voice_state = "CLIP_READY";
    if (voice_clip.empty()) {
        const std::string wav = sim_wav_pcm16(16000, 1, sim_tone(16000, 1, 1.0));
        voice_clip.assign(wav.begin(), wav.end());
    }
}

// Zero means that no turn is open. A late end for an older turn is ignored: with turn 8 open,
// ending 7 changes nothing.
void ClockModel::end_local_talk(std::uint64_t seq) {
    if (seq == 0 || seq != local_talk_seq) return;
    local_talk_seq = 0;
    local_talk_turn_transport.clear();
}

namespace {
bool is_config_action(const std::string& a) { return a == "config_get" || a == "config_set"; }
}  // namespace

// The stages run in order and the first that answers ends the call, so a refused or declined
// action changes no state below. The request is logged before any of them, so the log also holds
// those turned away.
McpOutcome ClockModel::apply_mcp(const json& request) {
    mcp_log.push_back(request);
    McpOutcome out;
    std::string action;
    if (request.is_object() && request.contains("action") && request["action"].is_string())
        action = request["action"].get<std::string>();
    // A refusal is reported through rejected and error with no reply filled in, while a declined
    // action below gets an ordinary reply with "ok" false.
    if (std::find(refused_actions.begin(), refused_actions.end(), action) != refused_actions.end()) {
        out.rejected = true;
        out.error = refusal_text;
        return out;
    }
    if (auto declined = declined_actions.find(action); declined != declined_actions.end()) {
        out.reply = json{{"ok", false}, {"error", declined->second}};
        return out;
    }
    if (auto answer = tasks.answer(request)) {
        out.reply = std::move(*answer);
        return out;
    }
    if (action == "voice_pull" || action == "local_talk_pull") {
        out.reply = action == "voice_pull" ? sim_voice_pull_reply(pulls, voice_clip, request)
                                           : sim_local_talk_pull_reply(pulls, request);
        return out;
    }
    if (auto answer = uploads.apply(request)) {
        // Playback closes the talk turn only if it succeeded and its reply is to be sent. This
        // must read the answer before its reply is moved out below.
        if (action == "tts_play" && !answer->no_reply && answer->reply.value("ok", false) &&
            request.contains("seq") && request["seq"].is_number_unsigned())
            end_local_talk(request["seq"].get<std::uint64_t>());
        out.no_reply = answer->no_reply;
        out.reply = std::move(answer->reply);
        return out;
    }
    // config_set replaces the whole configuration, while set_config merges top-level keys:
    // {"a":1,"b":2} updated with {"b":3} gives {"a":1,"b":3}.
    if (action == "config_set" && request.contains("config") && request["config"].is_object()) {
        config = request["config"];
    } else if (action == "set_config" && request.contains("config") && request["config"].is_object()) {
        config.update(request["config"]);
    } else if (action == "set_persona" && request.contains("persona") && request["persona"].is_string()) {
        // A text persona takes precedence; an avatar_id in the same request is then ignored.
        persona = request["persona"].get<std::string>();
    } else if (action == "set_persona") {
        if (request.contains("avatar_id") && request["avatar_id"].is_string())
            avatar_id = request["avatar_id"].get<std::string>();
    } else if (action == "pet_interact") {
        ++pets;
    } else if (action == "notify") {
        // The number rises even without a text, in which case the previous message stays.
        ++notification_seq;
        if (request.contains("text") && request["text"].is_string())
            notification_msg = request["text"].get<std::string>();
    } else if (action == "local_talk_finish") {
        if (request.contains("seq") && request["seq"].is_number_unsigned())
            end_local_talk(request["seq"].get<std::uint64_t>());
    } else if (action == "partner_dialogue_reply_done" || action == "partner_dialogue_end") {
        // Only the current clip can move the dialogue on, and only from WAITING, so a repeated or
        // stale request has no effect yet is still answered with ok.
        if (request.contains("clip_seq") && request["clip_seq"].is_number_unsigned() &&
            request["clip_seq"].get<std::uint64_t>() == voice_clip_seq && partner_dialogue_state == "WAITING")
            partner_dialogue_state = "LISTENING";
    } else if (action == "voice_transcript") {
        if (request.contains("text") && request["text"].is_string()) {
            voice_transcript = request["text"].get<std::string>();
            voice_state = "CONFIRM";
        }
    } else if (action == "local_talk_role") {
        if (request.contains("role") && request["role"].is_string()) local_talk_role = request["role"].get<std::string>();
        if (request.contains("display_name") && request["display_name"].is_string())
            role_display_name = request["display_name"].get<std::string>();
    } else if (action == "voice_clear") {
        voice_transcript.clear();
        voice_state = "IDLE";
    } else if (action == "chime") {
        ++chimes;
    } else if (action == "status") {
        out.reply = json{{"ok", true}, {"ui_state", ui_state}, {"volume", volume},
                         {"notification_seq", notification_seq}};
        if (!session_revisions.empty()) out.reply["session_revisions"] = session_revisions;
        if (!avatar_name.empty()) out.reply["persona"] = json{{"name", avatar_name}};
        return out;
    } else if (action == "session_get") {
        // A missing or unsuitable slot becomes sessions.size(), which fails the range check and
        // yields an empty list. A slot built in C++ from a signed int counts as unsuitable too,
        // since the JSON library stores it as a signed number.
        std::size_t slot = request.contains("slot") && request["slot"].is_number_unsigned()
                               ? request["slot"].get<std::size_t>() : sessions.size();
        json list = json::array();
        if (slot < sessions.size() && sessions[slot].is_object()) list.push_back(sessions[slot]);
        out.reply = json{{"ok", true}, {"sessions", list}};
        return out;
    }
    // Both config actions answer with the configuration as it now stands. With config_followup
    // set, the reply is a bare ok and the configuration travels separately in the outcome.
    if (is_config_action(action)) {
        json full{{"schema", "device_config_v1"}, {"config", config}};
        if (config_followup) {
            out.reply = json{{"ok", true}};
            out.config_followup = full;
        } else {
            out.reply = full;
        }
        return out;
    }
    // Unknown actions also end here and get ok; a test that needs a failure must list the action
    // as refused or declined.
    out.reply = json{{"ok", true}, {"action", action}};
    return out;
}

// A missing or non-text field reads as "", and is stored: WIFI_CONFIG without "wifi_pass" clears
// the password. An unknown id is logged but changes nothing else.
json ClockModel::apply_settings(const std::string& action_id, const json& payload) {
    action_log.push_back(action_id);
    auto text = [&](const char* key) -> std::string {
        if (payload.is_object() && payload.contains(key) && payload[key].is_string())
            return payload[key].get<std::string>();
        return {};
    };
    if (action_id == "WIFI_CONFIG") {
        wifi_ssid = text("wifi_ssid");
        wifi_pass = text("wifi_pass");
    } else if (action_id == "CLOUD_CONFIG") {
        cloud_base_url = text("cloud_base_url");
        device_token = text("device_token");
    } else if (action_id == "LOCAL_INTERCOM_KEY") {
        intercom_key = text("key");
        intercom_key_payload = payload;
    } else {
        return json{{"ok", false}, {"error", "unknown_setting"}};
    }
    return json{{"ok", true}};
}

json ClockModel::apply_action(const std::string& action_text) {
    action_log.push_back(action_text);
    const std::string lang_prefix = "SIM_SET_LANG:";
    // "SIM_SET_LANG:de" sets the language to "de". When the action is ignored the reply is still
    // ok, so only the reported language shows that nothing changed.
    if (action_text.rfind(lang_prefix, 0) == 0 && !ignore_language_action)
        ui_lang = action_text.substr(lang_prefix.size());
    return json{{"ok", true}};
}

std::vector<std::uint16_t> ClockModel::screen_pixels() const {
    const std::size_t n = static_cast<std::size_t>(screen_width) * screen_height;
    // A test's own picture is used only if its pixel count matches the screen size exactly;
    // otherwise the bars are drawn.
    if (screen.size() == n) return screen;
    // Vertical bars of red, green, blue and white.
    static constexpr std::uint16_t bars[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    std::vector<std::uint16_t> px(n);
    // Multiplying before dividing matters in integer arithmetic. At width 240, columns 0 to 59
    // give index 0 and 180 to 239 give 3; dividing first would give 0 everywhere.
    for (std::size_t i = 0; i < n; ++i) px[i] = bars[(i % screen_width) * 4 / std::max<std::uint32_t>(screen_width, 1)];
    return px;
}

}  // namespace vantrel::sim
