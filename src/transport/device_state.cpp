/*
 * Turns a DeviceState into JSON and brings MAC addresses into one spelling. Both text functions go
 * through device_state_json_value, so the stream and string forms have the same content, and
 * exceptions raised on the way become error results. Helpers build the nested session, firmware
 * slot and list values. The MAC parser works separately from the state and reports unusable input
 * as an empty optional.
 */
#include "transport/device_state.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <sstream>

#include "util/text.hpp"

namespace vantrel::transport {
namespace {

using util::OrderedJson;

// Temperatures and humidity: a value that is not finite has no JSON form.
OrderedJson float_value(double v) {
    // NaN and both infinities become null, so the member stays present and a reader must accept
    // null as well as a number.
    if (!std::isfinite(v)) return OrderedJson(nullptr);
    return OrderedJson(v);
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
OrderedJson text_list(const std::vector<std::string>& items) {
    OrderedJson a = OrderedJson::array();
    for (const auto& s : items) a.push_back(s);
    return a;
}

// Builds one element of the "sessions" array. The slot number travels inside the object, so a
// reader need not take it from the array position.
OrderedJson session_value(const ClockSessionSlot& s) {
    OrderedJson o = OrderedJson::object();
    o["slot"] = s.slot;
    o["session_id"] = s.session_id;
    o["agent"] = s.agent;
    o["repo"] = s.repo;
    o["branch"] = s.branch;
    o["event"] = s.event;
    o["tool"] = s.tool;
    o["command"] = s.command;
    o["summary"] = s.summary;
    o["detail"] = s.detail;
    o["risk_level"] = s.risk_level;
    o["awaiting_permission"] = s.awaiting_permission;
    o["content_seq"] = s.content_seq;
    o["scroll_line"] = s.scroll_line;
    o["total_lines"] = s.total_lines;
    o["tokens"] = s.tokens;
    o["cost_cents"] = s.cost_cents;
    o["updated_at_s"] = s.updated_at_s;
    o["next_step"] = s.next_step;
    return o;
}

// Needs an actual status: the caller tests the optional first and writes null itself when there is
// none.
OrderedJson ota_value(const OtaSlotStatus& s) {
    OrderedJson o = OrderedJson::object();
    o["ok"] = s.ok;
    o["running_partition"] = s.running_partition;
    o["running_variant"] = s.running_variant;
    o["running_version"] = s.running_version;
    o["other_partition"] = s.other_partition;
    o["other_valid"] = s.other_valid;
    o["other_label"] = s.other_label;
    o["other_version"] = s.other_version;
    o["ota_base_url"] = s.ota_base_url;
    o["is_ap"] = s.is_ap;
    o["pull_state"] = s.pull_state;
    o["pull_progress"] = s.pull_progress;
    o["pull_received_kb"] = s.pull_received_kb;
    o["pull_total_kb"] = s.pull_total_kb;
    o["pull_target"] = s.pull_target;
    o["pull_error"] = s.pull_error;
    // Created as an array before the loop, so an empty catalogue is still written as [].
    OrderedJson catalog = OrderedJson::array();
    for (const auto& e : s.catalog) {
        OrderedJson entry = OrderedJson::object();
        entry["variant"] = e.variant;
        entry["title"] = e.title;
        entry["path"] = e.path;
        catalog.push_back(std::move(entry));
    }
    o["catalog"] = std::move(catalog);
    return o;
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit; 'b' gives 98 - 97 + 10 =
// 11. Callers must rule out -1 before doing arithmetic with the result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

DeviceState device_state_default() { return DeviceState{}; }

DeviceState device_state_clone(const DeviceState& state) { return state; }

// Assigns every member unconditionally, so the set of top-level names is the same for each state
// and absence shows as null or an empty array. A renamed key changes the output of both text
// functions.
util::OrderedJson device_state_json_value(const DeviceState& s) {
    OrderedJson o = OrderedJson::object();
    o["connected"] = s.connected;
    o["via"] = s.via;
    o["endpoint"] = s.endpoint;
    o["usb_port"] = s.usb_port;
    o["available_usb_ports"] = text_list(s.available_usb_ports);
    o["fw_variant"] = s.fw_variant;
    o["fw_version"] = s.fw_version;
    o["ui_state"] = s.ui_state;
    o["fb_crc32"] = s.fb_crc32;
    o["active_index"] = s.active_index;
    o["session_count"] = s.session_count;
    o["dark_quiet_mode"] = s.dark_quiet_mode;
    o["ambient_light_raw"] = s.ambient_light_raw;
    o["confirm_pending"] = s.confirm_pending;
    o["notification_seq"] = s.notification_seq;
    o["notification_msg"] = s.notification_msg;
    o["env_valid"] = s.env_valid;
    o["env_sensor"] = s.env_sensor;
    o["temp_c"] = float_value(s.temp_c);
    o["rh_pct"] = float_value(s.rh_pct);
    o["bat_raw"] = s.bat_raw;
    o["battery_mv"] = s.battery_mv;
    o["battery_pct"] = s.battery_pct;
    o["charging"] = s.charging;
    o["pwr_sup"] = s.pwr_sup;
    o["rwdt_armed"] = s.rwdt_armed;
    o["wifi_ssid"] = s.wifi_ssid;
    o["wifi_ip"] = s.wifi_ip;
    o["is_ap"] = s.is_ap;
    o["pomo_active"] = s.pomo_active;
    o["pomo_phase"] = s.pomo_phase;
    o["pomo_preset_min"] = s.pomo_preset_min;
    o["pomo_remaining_s"] = s.pomo_remaining_s;
    o["pomo_completed"] = s.pomo_completed;
    o["jinglet_active"] = s.jinglet_active;
    o["jinglet_amount"] = s.jinglet_amount;
    o["audio_ready"] = s.audio_ready;
    o["touch_ready"] = s.touch_ready;
    o["tts_enabled"] = s.tts_enabled;
    o["rich_card_active"] = s.rich_card_active;
    o["detail"] = s.detail;
    // Widened so it is written as a number, never as a character.
    o["volume"] = static_cast<unsigned>(s.volume);
    o["muted"] = s.muted;
    o["voice_state"] = s.voice_state;
    o["voice_clip_seq"] = s.voice_clip_seq;
    o["voice_clip_bytes"] = s.voice_clip_bytes;
    o["voice_decision_seq"] = s.voice_decision_seq;
    o["local_talk_seq"] = s.local_talk_seq;
    o["local_talk_host_state"] = s.local_talk_host_state;
    o["task_image_waiting"] = s.task_image_waiting;
    o["local_talk_role"] = s.local_talk_role;
    o["role_display_name"] = s.role_display_name;
    o["local_talk_transport"] = s.local_talk_transport;
    o["local_talk_turn_transport"] = s.local_talk_turn_transport;
    o["local_talk_lan_ready"] = s.local_talk_lan_ready;
    o["local_talk_lan_ws"] = s.local_talk_lan_ws;
    o["local_talk_lan_challenge"] = s.local_talk_lan_challenge;
    o["partner_dialogue"] = s.partner_dialogue;
    o["partner_dialogue_state"] = s.partner_dialogue_state;
    o["voice_decision"] = s.voice_decision;
    o["voice_transcript"] = s.voice_transcript;
    o["avatar_id"] = s.avatar_id;
    o["avatar_name"] = s.avatar_name;
    o["avatar_greeting"] = s.avatar_greeting;
    o["avatar_mood"] = s.avatar_mood;
    o["clock_hhmm"] = s.clock_hhmm;
    o["custom_avatar_ready"] = s.custom_avatar_ready;
    o["role_claude"] = s.role_claude;
    o["role_codex"] = s.role_codex;
    o["role_antigravity"] = s.role_antigravity;
    // These five names also occur inside "ota_slots". Here they come from the state's own fields,
    // and nothing in this function reconciles the two sets.
    o["running_partition"] = s.running_partition;
    o["other_partition"] = s.other_partition;
    o["other_valid"] = s.other_valid;
    o["other_label"] = s.other_label;
    o["ota_base_url"] = s.ota_base_url;
    o["device_mac"] = s.device_mac;
    // Null means that no value is held, which a reader can tell apart from a held false.
    o["device_paired"] = s.device_paired ? OrderedJson(*s.device_paired) : OrderedJson(nullptr);
    o["keyloft_page"] = s.keyloft_page;
    o["keyloft_knob_mode"] = s.keyloft_knob_mode;
    o["recorder_storage"] = s.recorder_storage;
    o["recorder_active"] = s.recorder_active;
    OrderedJson sessions = OrderedJson::array();
    for (const auto& slot : s.sessions) sessions.push_back(session_value(slot));
    o["sessions"] = std::move(sessions);
    o["ota_slots"] = s.ota_slots ? ota_value(*s.ota_slots) : OrderedJson(nullptr);
    o["last_error"] = s.last_error ? OrderedJson(*s.last_error) : OrderedJson(nullptr);
    return o;
}

// The whole text is built before the first byte is written, so a failure while building or dumping
// leaves the stream untouched.
Status serialize_device_state(const DeviceState& state, std::ostream& out) {
    std::string text;
    try {
        text = util::dump_json(device_state_json_value(state));
    } catch (const std::exception& e) {
        return make_error(std::string("device state serialisation failed: ") + e.what());
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Also catches a stream that had already failed on entry. Nothing is flushed here, so an error
    // that a buffered stream meets later is the caller's to check.
    if (!out) return make_error("device state serialisation failed: write error");
    return {};
}

Result<std::string> device_state_to_json(const DeviceState& state) {
    try {
        return util::dump_json(device_state_json_value(state));
    } catch (const std::exception& e) {
        return make_error(std::string("device state serialisation failed: ") + e.what());
    }
}

// Accepts twelve bare digits, or six groups of one or two digits separated by ':' or '-', which
// may be mixed. "A:b-0C:1:2:3" becomes "0a:0b:0c:01:02:03". Surrounding white space is ignored,
// and other text gives nullopt.
std::optional<std::string> normalize_mac_address(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    std::array<int, 6> bytes{};

    auto all_hex = [](std::string_view s) {
        // Returns true for empty text, so both callers check the length themselves.
        for (char c : s)
            if (hex_digit(c) < 0) return false;
        return true;
    };

    // Length alone does not decide the form: "1:2:3:4:5:67" also has twelve characters, fails the
    // digit test and is read as groups.
    if (t.size() == 12 && all_hex(t)) {
        // Each byte takes two digits, the high one first: "cd" gives 12 * 16 + 13 = 205.
        for (std::size_t i = 0; i < 6; ++i) bytes[i] = hex_digit(t[2 * i]) * 16 + hex_digit(t[2 * i + 1]);
    } else {
        std::size_t group = 0;
        std::size_t start = 0;
        // Runs one step past the last character so that the end of the text closes the final
        // group; the i < t.size() test below keeps that step from reading t[i].
        for (std::size_t i = 0; i <= t.size(); ++i) {
            if (i < t.size() && t[i] != ':' && t[i] != '-') continue;
            const std::string_view g = t.substr(start, i - start);
            // The group count is tested before the write below, which keeps a seventh group from
            // running past the array. Empty text, doubled separators and a trailing separator all
            // produce an empty group and are refused here.
            if (group >= 6 || g.empty() || g.size() > 2 || !all_hex(g)) return std::nullopt;
            bytes[group++] = g.size() == 1 ? hex_digit(g[0]) : hex_digit(g[0]) * 16 + hex_digit(g[1]);
            start = i + 1;
        }
        // Too many groups were refused in the loop, so this catches too few.
        if (group != 6) return std::nullopt;
    }

    // An address of six zero bytes is well formed but is refused like malformed text.
    bool all_zero = true;
    for (int b : bytes) all_zero = all_zero && b == 0;
    if (all_zero) return std::nullopt;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Twelve digits and five colons make 17 characters.
    out.reserve(17);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) out.push_back(':');
        // Each byte lies between 0 and 255, so both halves index within the sixteen digits: 205
        // gives 12 and 13, written "cd".
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace vantrel::transport
