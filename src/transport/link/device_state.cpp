/*
 * Writes the clock's last known state as JSON for the web interface and normalises MAC addresses.
 * device_state_to_json runs write_device_state over one string buffer, and that calls
 * write_session and write_ota for the nested objects; serialize_device_state sends the finished
 * text to a stream. The order of the writer calls is the order of the JSON members, so moving a
 * line changes the output. The functions keep no state between calls.
 */
#include "transport/link/device_state.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <sstream>

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

std::string_view device_via_text(DeviceVia via) {
    switch (via) {
        case DeviceVia::none: return "none";
        case DeviceVia::usb: return "usb";
        case DeviceVia::http: return "http";
        case DeviceVia::usb_http: return "usb+http";
        // The unprobed state is written as an empty text, which keeps it distinct from "none".
        case DeviceVia::unknown: break;
    }
    return "";
}
namespace {

using util::JsonWriter;

// Writes one complete object, so the caller must have opened an array or written a key first. A
// field added to ClockSessionSlot stays out of the JSON until it gets a line here.
void write_session(JsonWriter& w, const ClockSessionSlot& s) {
    w.begin_object();
    w.member("slot", s.slot);
    w.member("session_id", s.session_id);
    w.member("agent", s.agent);
    w.member("repo", s.repo);
    w.member("branch", s.branch);
    w.member("event", s.event);
    w.member("tool", s.tool);
    w.member("command", s.command);
    w.member("summary", s.summary);
    w.member("detail", s.detail);
    w.member("risk_level", s.risk_level);
    w.member("awaiting_permission", s.awaiting_permission);
    w.member("content_seq", s.content_seq);
    w.member("scroll_line", s.scroll_line);
    w.member("total_lines", s.total_lines);
    w.member("tokens", s.tokens);
    w.member("cost_cents", s.cost_cents);
    w.member("updated_at_s", s.updated_at_s);
    w.member("next_step", s.next_step);
    w.end_object();
}

void write_ota(JsonWriter& w, const OtaSlotStatus& s) {
    w.begin_object();
    w.member("ok", s.ok);
    w.member("running_partition", s.running_partition);
    w.member("running_variant", s.running_variant);
    w.member("running_version", s.running_version);
    w.member("other_partition", s.other_partition);
    w.member("other_valid", s.other_valid);
    w.member("other_label", s.other_label);
    w.member("other_version", s.other_version);
    w.member("ota_base_url", s.ota_base_url);
    w.member("is_ap", s.is_ap);
    w.member("pull_state", s.pull_state);
    w.member("pull_progress", s.pull_progress);
    w.member("pull_received_kb", s.pull_received_kb);
    w.member("pull_total_kb", s.pull_total_kb);
    w.member("pull_target", s.pull_target);
    w.member("pull_error", s.pull_error);
    // A key must be followed by exactly one value, here the array. An empty catalog is still
    // written, as [].
    w.key("catalog");
    w.begin_array();
    for (const auto& e : s.catalog) {
        w.begin_object();
        w.member("variant", e.variant);
        w.member("title", e.title);
        w.member("path", e.path);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Gives 0 to 15, or -1 for any other character. Callers must rule out -1 before doing arithmetic
// with the result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

DeviceState device_state_default() { return DeviceState{}; }

DeviceState device_state_clone(const DeviceState& state) { return state; }

namespace {

// Plain members go through member(); lists and nested objects need key() followed by their own
// begin and end calls. Each begin must be matched by its end, or the text is not valid JSON.
void write_device_state(JsonWriter& w, const DeviceState& s) {
    w.begin_object();
    w.member("connected", s.connected);
    w.member("via", device_via_text(s.via));
    w.member("endpoint", s.endpoint);
    w.member("usb_port", s.usb_port);
    w.key("available_usb_ports");
    w.begin_array();
    for (const auto& port : s.available_usb_ports) w.value(port);
    w.end_array();
    w.member("fw_variant", s.fw_variant);
    w.member("fw_version", s.fw_version);
    w.member("ui_state", s.ui_state);
    w.member("fb_crc32", s.fb_crc32);
    w.member("active_index", s.active_index);
    w.member("session_count", s.session_count);
    w.member("dark_quiet_mode", s.dark_quiet_mode);
    w.member("ambient_light_raw", s.ambient_light_raw);
    w.member("confirm_pending", s.confirm_pending);
    w.member("notification_seq", s.notification_seq);
    w.member("notification_msg", s.notification_msg);
    w.member("env_valid", s.env_valid);
    w.member("env_sensor", s.env_sensor);
    w.member("temp_c", s.temp_c);
    w.member("rh_pct", s.rh_pct);
    w.member("bat_raw", s.bat_raw);
    w.member("battery_mv", s.battery_mv);
    w.member("battery_pct", s.battery_pct);
    w.member("charging", s.charging);
    w.member("pwr_sup", s.pwr_sup);
    w.member("rwdt_armed", s.rwdt_armed);
    w.member("wifi_ssid", s.wifi_ssid);
    w.member("wifi_ip", s.wifi_ip);
    w.member("is_ap", s.is_ap);
    w.member("pomo_active", s.pomo_active);
    w.member("pomo_phase", s.pomo_phase);
    w.member("pomo_preset_min", s.pomo_preset_min);
    w.member("pomo_remaining_s", s.pomo_remaining_s);
    w.member("pomo_completed", s.pomo_completed);
    w.member("jinglet_active", s.jinglet_active);
    w.member("jinglet_amount", s.jinglet_amount);
    w.member("audio_ready", s.audio_ready);
    w.member("touch_ready", s.touch_ready);
    w.member("tts_enabled", s.tts_enabled);
    w.member("rich_card_active", s.rich_card_active);
    w.member("detail", s.detail);
    // Widened so it is written as a number, never as a character.
    w.member("volume", static_cast<unsigned>(s.volume));
    w.member("muted", s.muted);
    w.member("voice_state", s.voice_state);
    w.member("voice_clip_seq", s.voice_clip_seq);
    w.member("voice_clip_bytes", s.voice_clip_bytes);
    w.member("voice_decision_seq", s.voice_decision_seq);
    w.member("local_talk_seq", s.local_talk_seq);
    w.member("local_talk_host_state", s.local_talk_host_state);
    w.member("task_image_waiting", s.task_image_waiting);
    w.member("local_talk_role", s.local_talk_role);
    w.member("role_display_name", s.role_display_name);
    w.member("local_talk_transport", s.local_talk_transport);
    w.member("local_talk_turn_transport", s.local_talk_turn_transport);
    w.member("local_talk_lan_ready", s.local_talk_lan_ready);
    w.member("local_talk_lan_ws", s.local_talk_lan_ws);
    w.member("local_talk_lan_challenge", s.local_talk_lan_challenge);
    w.member("partner_dialogue", s.partner_dialogue);
    w.member("partner_dialogue_state", s.partner_dialogue_state);
    w.member("voice_decision", s.voice_decision);
    w.member("voice_transcript", s.voice_transcript);
    w.member("avatar_id", s.avatar_id);
    w.member("avatar_name", s.avatar_name);
    w.member("avatar_greeting", s.avatar_greeting);
    w.member("avatar_mood", s.avatar_mood);
    w.member("clock_hhmm", s.clock_hhmm);
    w.member("custom_avatar_ready", s.custom_avatar_ready);
    w.member("role_claude", s.role_claude);
    w.member("role_codex", s.role_codex);
    w.member("role_antigravity", s.role_antigravity);
    w.member("running_partition", s.running_partition);
    w.member("other_partition", s.other_partition);
    w.member("other_valid", s.other_valid);
    w.member("other_label", s.other_label);
    w.member("ota_base_url", s.ota_base_url);
    w.member("device_mac", s.device_mac);
    w.member("device_paired", s.device_paired);
    w.member("keyloft_page", s.keyloft_page);
    w.member("keyloft_knob_mode", s.keyloft_knob_mode);
    w.member("recorder_storage", s.recorder_storage);
    w.member("recorder_active", s.recorder_active);
    w.key("sessions");
    w.begin_array();
    for (const auto& slot : s.sessions) write_session(w, slot);
    w.end_array();
    w.key("ota_slots");
    // The key is written either way, so a reader finds "ota_slots" as null when there is no
    // status, not as a missing member.
    if (s.ota_slots) write_ota(w, *s.ota_slots);
    else w.null();
    w.member("last_error", s.last_error);
    w.end_object();
}

}  // namespace

Status serialize_device_state(const DeviceState& state, std::ostream& out) {
    // The whole text is built before the first byte goes out, so a failed serialisation leaves the
    // stream untouched.
    VANTREL_TRY(std::string text, device_state_to_json(state));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // This also reports a stream that had already failed before the call. Nothing is flushed here,
    // so an error in writing buffered bytes can still appear later.
    if (!out) return make_error("device state serialisation failed: write error");
    return {};
}

Result<std::string> device_state_to_json(const DeviceState& state) {
    // Standard exceptions, such as a failed allocation while the buffer grows, become an Error so
    // that callers have only the Result to check.
    try {
        std::string text;
        text.reserve(128);
        JsonWriter w(text);
        write_device_state(w, state);
        return text;
    } catch (const std::exception& e) {
        return make_error(std::string("device state serialisation failed: ") + e.what());
    }
}

std::optional<std::string> normalize_mac_address(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    // Both accepted spellings fill this array with values from 0 to 255, so the zero check and the
    // formatting below serve them alike.
    std::array<int, 6> bytes{};

    auto all_hex = [](std::string_view s) {
        for (char c : s)
            if (hex_digit(c) < 0) return false;
        return true;
    };

    // Length alone does not settle the form: "a:b:c:d:e:ff" is also twelve characters long, but
    // its colons fail all_hex and send it to the group reader, which gives "0a:0b:0c:0d:0e:ff".
    if (t.size() == 12 && all_hex(t)) {
        // Digits 2i and 2i+1 make byte i: "a1" becomes 10 * 16 + 1 = 161.
        for (std::size_t i = 0; i < 6; ++i) bytes[i] = hex_digit(t[2 * i]) * 16 + hex_digit(t[2 * i + 1]);
    } else {
        std::size_t group = 0;
        std::size_t start = 0;
        // The loop runs one step past the last character so that the end of the text closes the
        // final group as a separator would.
        for (std::size_t i = 0; i <= t.size(); ++i) {
            // The bounds test comes first, so t[i] is not read at the end position. Colons and
            // dashes may be mixed in one address.
            if (i < t.size() && t[i] != ':' && t[i] != '-') continue;
            const std::string_view g = t.substr(start, i - start);
            // The group count is checked before the store below, so a seventh group cannot write
            // past the array. An empty group, from a doubled, leading or trailing separator or
            // from empty text, is refused.
            if (group >= 6 || g.empty() || g.size() > 2 || !all_hex(g)) return std::nullopt;
            // A single digit is the low half of its byte, so "c" is 12 and is later written as
            // "0c".
            bytes[group++] = g.size() == 1 ? hex_digit(g[0]) : hex_digit(g[0]) * 16 + hex_digit(g[1]);
            start = i + 1;
        }
        // Too few groups end here: "aa:bb" stops at 2.
        if (group != 6) return std::nullopt;
    }

    // Tested on the parsed bytes, so "0:0:0:0:0:0" and twelve zeros are refused alike.
    bool all_zero = true;
    for (int b : bytes) all_zero = all_zero && b == 0;
    if (all_zero) return std::nullopt;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Twelve digits and five colons make 17 characters.
    out.reserve(17);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) out.push_back(':');
        // The high half comes first: 161 gives 161 >> 4 = 10, written "a", then 161 & 0xF = 1,
        // written "1". Lower-case digits give equal addresses equal text, whatever the input's
        // case.
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace vantrel::transport
