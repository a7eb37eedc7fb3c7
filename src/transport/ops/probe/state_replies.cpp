/*
 * Turns the clock's JSON replies into DeviceState members. Small readers write a member only when
 * the reply holds it with the right type, so a missing or mistyped value leaves what an earlier
 * reply gave, and the larger parsers layer several replies onto one state. Within a parser, later
 * reads win over earlier ones. The status reply is the exception: it fills only blanks, so it
 * belongs after the others. The number and texts of a local-talk turn are tied to the first route,
 * USB or LAN, that claims the turn.
 */
#include "transport/ops/probe/state_replies.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "transport/link/clock_replies.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

// Returns a pointer into value, valid only while value lives unchanged. Null for a missing key and
// for a non-object alike, so callers may pass anything, arrays and null included; a key holding
// JSON null still gives a pointer.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<bool> json_flag_member(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<double> json_number_member(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m || !m->is_number()) return std::nullopt;
    return m->get<double>();
}

// The first of `keys` that gives a value, for "A, else B" aliases.
template <class T, class Reader>
std::optional<T> first_of(const Json& value, std::initializer_list<std::string_view> keys, Reader read) {
    // A key of the wrong type is passed over, not just a missing one:
    // {"clip_seq":"x","voice_clip_seq":4} gives 4. The test is on the optional, so a false or 0
    // found under the first key ends the search.
    for (std::string_view k : keys)
        if (auto v = read(value, k)) return v;
    return std::nullopt;
}

// An empty string is a value and overwrites dst; only a missing or non-string member leaves it.
void read_text(std::string& dst, const Json& v, std::string_view key) {
    if (auto t = json_string_member(v, key)) dst = std::move(*t);
}
void read_flag(bool& dst, const Json& v, std::string_view key) {
    if (auto f = json_flag_member(v, key)) dst = *f;
}
// Leaves an unset optional unset, so "not reported" stays distinct from false.
void read_flag(std::optional<bool>& dst, const Json& v, std::string_view key) {
    if (auto f = json_flag_member(v, key)) dst = *f;
}
void read_count(std::uint64_t& dst, const Json& v, std::string_view key) {
    if (auto c = json_count_member(v, key)) dst = *c;
}
// 32-bit members keep the low 32 bits of the count.
void read_count(std::uint32_t& dst, const Json& v, std::string_view key) {
    if (auto c = json_count_member(v, key)) dst = static_cast<std::uint32_t>(*c);
}
void read_count(std::int32_t& dst, const Json& v, std::string_view key) {
    // Through uint32 first, to take the low 32 bits and then reinterpret the sign: 4294967295
    // reads as -1.
    if (auto c = json_count_member(v, key)) dst = static_cast<std::int32_t>(static_cast<std::uint32_t>(*c));
}
void read_number(double& dst, const Json& v, std::string_view key) {
    if (auto n = json_number_member(v, key)) dst = *n;
}

// The low 8 bits first (300 reads as 44), then never above 100.
void read_volume(std::uint8_t& dst, const Json& v, std::string_view key) {
    if (auto c = json_count_member(v, key)) dst = std::min<std::uint8_t>(static_cast<std::uint8_t>(*c), 100);
}

// The first key that is a string decides; a blank one changes nothing.
void read_mac(std::string& dst, const Json& v, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        if (auto t = json_string_member(v, k)) {
            // A view into *t, so it must be used before t goes. Only case and surrounding space
            // are evened out; separators stay as sent.
            const std::string_view trimmed = util::trim_unicode(*t);
            if (!trimmed.empty()) dst = util::ascii_lower(trimmed);
            return;
        }
    }
}

// Rounds halves away from zero and saturates, so an absurd reading can't
// overflow the conversion.
std::int32_t round_to_i32(double v) {
    const double r = std::round(v);
    // Written as a negated >= so that NaN, which fails every ordered comparison, also lands on the
    // minimum instead of reaching the cast.
    if (!(r >= static_cast<double>(std::numeric_limits<std::int32_t>::min()))) return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

void apply_battery_raw(DeviceState& s, std::int32_t raw) {
    if (raw < 1) {
        s.battery_mv = 0;
        s.battery_pct = 0;
        return;
    }
    const double v = raw / 4095.0 * 3100.0 * 4.0;
    // Raw 501 to 2199 takes the full scale, anything else 0.355 of it. Raw 1300 gives 3936.5, so
    // 3937 mV; raw 3600 gives 10901.1 * 0.355, so 3870 mV.
    s.battery_mv = (raw >= 501 && raw <= 2199) ? round_to_i32(v) : round_to_i32(v * 0.355);
    const std::int32_t c = std::clamp<std::int32_t>(s.battery_mv, 3000, 4350);
    // 0 % is at 3250 mV and 100 % at 4200. 3937 mV gives 687 / 950, so 72 %; 4350 would give 116,
    // hence the outer clamp. battery_mv itself is stored unclamped.
    s.battery_pct = std::clamp<std::int32_t>(round_to_i32((c - 3250) / 950.0 * 100.0), 0, 100);
}

bool is_lan_challenge_text(std::string_view t) { return util::parse_lower_hex<16>(t).has_value(); }

ClockSessionSlot read_session_slot(const Json& v) {
    ClockSessionSlot slot;
    // Stands when the reply has no risk_level. A v that is not an object gives a slot of defaults,
    // which still takes a place in the list.
    slot.risk_level = "LOW";
    read_count(slot.slot, v, "slot");
    read_count(slot.content_seq, v, "content_seq");
    read_count(slot.scroll_line, v, "scroll_line");
    read_count(slot.total_lines, v, "total_lines");
    read_count(slot.tokens, v, "tokens");
    read_count(slot.cost_cents, v, "cost_cents");
    read_count(slot.updated_at_s, v, "updated_at_s");
    read_text(slot.session_id, v, "session_id");
    read_text(slot.agent, v, "agent");
    read_text(slot.repo, v, "repo");
    read_text(slot.branch, v, "branch");
    read_text(slot.event, v, "event");
    read_text(slot.tool, v, "tool");
    read_text(slot.command, v, "command");
    read_text(slot.summary, v, "summary");
    read_text(slot.detail, v, "detail");
    read_text(slot.risk_level, v, "risk_level");
    read_flag(slot.awaiting_permission, v, "awaiting_permission");
    return slot;
}

// The members the clock reports under the same names in its HIL info
// ("extra") and at the top of its agent state.
void read_status_members(DeviceState& s, const Json& x) {
    read_flag(s.audio_ready, x, "audio_ready");
    read_flag(s.touch_ready, x, "touch_ready");
    read_flag(s.tts_enabled, x, "tts_enabled");
    read_flag(s.rich_card_active, x, "rich_card_active");
    read_text(s.voice_state, x, "voice_state");
    read_count(s.voice_clip_seq, x, "voice_clip_seq");
    read_count(s.voice_clip_bytes, x, "voice_clip_bytes");
    read_count(s.voice_decision_seq, x, "voice_decision_seq");
    read_flag(s.partner_dialogue, x, "partner_dialogue");
    read_text(s.partner_dialogue_state, x, "partner_dialogue_state");
    read_text(s.voice_decision, x, "voice_decision");
    read_text(s.voice_transcript, x, "voice_transcript");
    read_volume(s.volume, x, "volume");
    read_flag(s.muted, x, "muted");
    read_text(s.avatar_id, x, "avatar_id");
    read_text(s.avatar_name, x, "avatar_name");
    read_text(s.avatar_greeting, x, "avatar_greeting");
    read_text(s.avatar_mood, x, "avatar_mood");
    read_text(s.clock_hhmm, x, "clock_hhmm");
    read_flag(s.custom_avatar_ready, x, "custom_avatar_ready");
    read_text(s.role_claude, x, "role_claude");
    read_text(s.role_codex, x, "role_codex");
    read_text(s.role_antigravity, x, "role_antigravity");
}

}  // namespace

Result<util::Json> parse_state_reply_text(std::string_view text) {
    // Checked before parsing, so an oversized reply costs no parse; a reply of exactly the limit
    // still passes.
    if (text.size() > kMaxStateReplyBytes) return make_error("state reply exceeds the size limit");
    return parse_clock_reply_json(text);
}

std::optional<std::string> json_string_member(const util::Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// Accepts integers and floats, dropping the fraction: 12.9 gives 12. Negative numbers, even -0.5,
// and numeric strings give none rather than 0, so the readers above keep their old value.
std::optional<std::uint64_t> json_count_member(const util::Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    if (m->is_number_integer()) {
        const std::int64_t v = m->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (m->is_number_float()) {
        const double d = m->get<double>();
        if (std::isnan(d) || d < 0.0) return std::nullopt;
        // 2^64 and above saturate instead of overflowing the conversion.
        if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(std::trunc(d));
    }
    return std::nullopt;
}

void parse_hil_info_record(DeviceState& s, const util::Json& info) {
    // The address can come from three places, read in the order top level, "net", "extra"; the
    // last that gives one wins.
    read_mac(s.device_mac, info, {"device_mac", "mac", "sta_mac"});
    read_text(s.fw_variant, info, "fw_variant");
    read_text(s.fw_version, info, "fw_version");
    read_text(s.ui_state, info, "ui_state");
    read_text(s.fb_crc32, info, "fb_crc32");
    read_flag(s.charging, info, "charging");
    read_flag(s.pwr_sup, info, "pwr_sup");
    read_flag(s.rwdt_armed, info, "rwdt_armed");
    read_count(s.ambient_light_raw, info, "light_raw");
    // Guarded so that a reply without bat_raw does not recompute voltage and percentage from an
    // older reading.
    if (json_count_member(info, "bat_raw")) {
        read_count(s.bat_raw, info, "bat_raw");
        apply_battery_raw(s, s.bat_raw);
    }

    // Used where a nested object is absent: each reader finds nothing in null and leaves its
    // member alone, so no branch is needed per group.
    static const Json kNull;
    const Json* env = member(info, "env");
    const Json& e = env ? *env : kNull;
    read_flag(s.env_valid, e, "valid");
    read_text(s.env_sensor, e, "sensor");
    read_number(s.temp_c, e, "temp_c");
    read_number(s.rh_pct, e, "rh_pct");

    const Json* net = member(info, "net");
    const Json& n = net ? *net : kNull;
    read_text(s.wifi_ssid, n, "ssid");
    read_text(s.wifi_ip, n, "ip");
    read_mac(s.device_mac, n, {"mac", "sta_mac"});
    read_flag(s.is_ap, n, "is_ap");

    const Json* extra = member(info, "extra");
    const Json& x = extra ? *extra : kNull;
    if (auto mac = json_string_member(x, "device_mac")) s.device_mac = util::ascii_lower(*mac);
    read_flag(s.device_paired, x, "device_paired");
    read_count(s.active_index, x, "active_index");
    read_count(s.session_count, x, "session_count");
    read_flag(s.dark_quiet_mode, x, "dark_quiet");
    read_text(s.running_partition, x, "menu_running_slot");
    read_flag(s.other_valid, x, "menu_other_valid");
    read_text(s.other_label, x, "menu_other_label");
    read_status_members(s, x);
    // "usb" even when the info came over the LAN; the route guard inside
    // limits what is taken then.
    read_local_talk_state(s, x, "usb");
}

void parse_agent_state_record(DeviceState& s, const util::Json& r) {
    static const Json kNull;
    read_flag(s.device_paired, r, "device_paired");
    read_mac(s.device_mac, r, {"device_mac", "mac", "sta_mac"});
    read_text(s.fw_variant, r, "fw_variant");
    read_text(s.fw_version, r, "fw_version");
    read_text(s.ui_state, r, "ui_state");
    read_text(s.wifi_ip, r, "wifi_ip");
    read_flag(s.is_ap, r, "is_ap");
    read_count(s.keyloft_page, r, "page");
    read_text(s.keyloft_knob_mode, r, "knob_mode");
    read_text(s.recorder_storage, r, "storage");
    read_flag(s.recorder_active, r, "recording");
    read_count(s.active_index, r, "active_index");
    read_count(s.session_count, r, "session_count");
    read_count(s.ambient_light_raw, r, "ambient_light_raw");
    // Ready-made values, taken as they are. They replace those computed from bat_raw by an earlier
    // info record, and an info record with bat_raw parsed later replaces them in turn.
    read_count(s.battery_mv, r, "battery_mv");
    read_count(s.battery_pct, r, "battery_pct");
    read_count(s.notification_seq, r, "notification_seq");
    if (auto f = first_of<bool>(r, {"dark_quiet_mode", "dark_quiet"}, json_flag_member)) s.dark_quiet_mode = *f;
    read_flag(s.confirm_pending, r, "confirm_pending");
    read_flag(s.pwr_sup, r, "pwr_sup");
    read_flag(s.rwdt_armed, r, "rwdt_armed");
    read_flag(s.charging, r, "charging");
    read_text(s.notification_msg, r, "notification_msg");
    // Read after the flat members, so the nested notification wins; each part it lacks keeps the
    // flat value.
    if (const Json* notification = member(r, "notification")) {
        read_count(s.notification_seq, *notification, "seq");
        read_text(s.notification_msg, *notification, "message");
    }

    // The mere presence of "env", even as null, rules out the flat members below.
    if (const Json* env = member(r, "env")) {
        read_flag(s.env_valid, *env, "valid");
        read_text(s.env_sensor, *env, "sensor");
        read_number(s.temp_c, *env, "temp_c");
        read_number(s.rh_pct, *env, "rh_pct");
    } else if (json_flag_member(r, "env_valid") == true) {
        // Reached only for an explicit true. A false or missing flat env_valid leaves the flag and
        // the readings as they were.
        s.env_valid = true;
        read_number(s.temp_c, r, "temp_c");
        read_number(s.rh_pct, r, "rh_pct");
    }

    if (const Json* pomo = member(r, "pomodoro")) {
        read_flag(s.pomo_active, *pomo, "active");
        read_text(s.pomo_phase, *pomo, "phase");
        read_count(s.pomo_preset_min, *pomo, "preset_min");
        read_count(s.pomo_remaining_s, *pomo, "remaining_s");
        read_count(s.pomo_completed, *pomo, "completed_sessions");
    } else {
        // No phase, preset or completed count is read from the flat form, so those keep what the
        // state already had, such as the probe's FOCUS and 25 minutes.
        read_flag(s.pomo_active, r, "pomo_active");
        read_count(s.pomo_remaining_s, r, "pomo_remaining_s");
    }

    if (const Json* jinglet = member(r, "jinglet")) {
        read_flag(s.jinglet_active, *jinglet, "active");
        read_text(s.jinglet_amount, *jinglet, "amount_display");
    }
    // The flat members first; the nested "audio", "voice" and "persona"
    // objects below win over them.
    read_status_members(s, r);
    read_text(s.detail, r, "detail");

    const Json* audio = member(r, "audio");
    read_volume(s.volume, audio ? *audio : kNull, "volume");
    read_flag(s.muted, audio ? *audio : kNull, "muted");

    if (const Json* voice = member(r, "voice")) {
        if (auto c = first_of<std::uint64_t>(*voice, {"clip_seq", "voice_clip_seq"}, json_count_member)) s.voice_clip_seq = *c;
        if (auto c = first_of<std::uint64_t>(*voice, {"decision_seq", "voice_decision_seq"}, json_count_member))
            s.voice_decision_seq = *c;
        if (auto t = first_of<std::string>(*voice, {"decision", "voice_decision"}, json_string_member)) s.voice_decision = *t;
        if (auto t = first_of<std::string>(*voice, {"transcript", "voice_transcript"}, json_string_member))
            s.voice_transcript = *t;
    }

    // "persona", else "avatar": the first of them that is an object.
    const Json* persona = member(r, "persona");
    // A "persona" that is null or a string falls through to "avatar", which may be no object
    // either, hence the second test.
    if (!persona || !persona->is_object()) persona = member(r, "avatar");
    if (persona && persona->is_object()) {
        const Json& p = *persona;
        if (auto t = first_of<std::string>(p, {"avatar_id", "id"}, json_string_member)) s.avatar_id = *t;
        if (auto t = first_of<std::string>(p, {"avatar_name", "name"}, json_string_member)) s.avatar_name = *t;
        if (auto t = first_of<std::string>(p, {"avatar_greeting", "greeting"}, json_string_member)) s.avatar_greeting = *t;
        if (auto t = first_of<std::string>(p, {"avatar_mood", "mood"}, json_string_member)) s.avatar_mood = *t;
        read_flag(s.custom_avatar_ready, p, "custom_avatar_ready");
    }

    if (const Json* roles = member(r, "roles")) {
        if (auto t = first_of<std::string>(*roles, {"claude", "role_claude"}, json_string_member)) s.role_claude = *t;
        if (auto t = first_of<std::string>(*roles, {"codex", "role_codex"}, json_string_member)) s.role_codex = *t;
        if (auto t = first_of<std::string>(*roles, {"antigravity", "role_antigravity"}, json_string_member))
            s.role_antigravity = *t;
    }

    // The list is replaced as a whole: an empty array clears it, while a missing or non-array
    // member keeps the old one.
    if (const Json* sessions = member(r, "sessions"); sessions && sessions->is_array()) {
        std::vector<ClockSessionSlot> slots;
        const std::size_t n = std::min(sessions->size(), kMaxClockSessions);
        slots.reserve(n);
        for (std::size_t i = 0; i < n; ++i) slots.push_back(read_session_slot((*sessions)[i]));
        s.sessions = std::move(slots);
    }
}

void read_local_talk_state(DeviceState& s, const util::Json& v, std::string_view label) {
    // These flags and the challenge are taken from either route, before the ownership rules below
    // apply.
    read_flag(s.task_image_waiting, v, "task_image_waiting");
    read_flag(s.local_talk_lan_ws, v, "local_talk_lan_ws");
    read_flag(s.local_talk_lan_ready, v, "local_talk_lan_ready");
    if (auto challenge = json_string_member(v, "local_talk_lan_challenge")) {
        // A malformed challenge clears the old one instead of keeping it. check_lan_link_identity
        // then finds no match, since it requires a non-empty remembered challenge.
        s.local_talk_lan_challenge = is_lan_challenge_text(*challenge) ? std::move(*challenge) : std::string();
    }

    // HIL info read over the LAN must not claim a turn for the USB route.
    if (label == "usb" && s.via == DeviceVia::http) return;

    std::uint64_t seq = 0;
    // Only a positive integer announces a turn; 0, negatives, floats and strings all leave seq at
    // 0.
    if (const Json* m = member(v, "local_talk_seq"); m && m->is_number_integer()) {
        if (m->is_number_unsigned()) seq = m->get<std::uint64_t>();
        else if (m->get<std::int64_t>() > 0) seq = static_cast<std::uint64_t>(m->get<std::int64_t>());
    }
    const std::optional<std::string> turn_transport = json_string_member(v, "local_talk_turn_transport");

    // False only for a turn announced for the other route while none is held: its texts are read
    // without the turn being claimed.
    bool owner_check = true;
    // A held turn is never replaced here. If USB has claimed 7, a LAN reply with 8 changes neither
    // number nor owner, and a further USB reply with 8 leaves 7 too.
    if (seq != 0 && s.local_talk_seq == 0) {
        if (turn_transport && *turn_transport != label) {
            owner_check = false;  // announced for the other route: texts only
        } else {
            s.local_talk_seq = seq;
            s.local_talk_turn_transport = std::string(label);
        }
    }
    // With a turn held, only the owning route may write the texts below. With no turn held, either
    // may.
    if (owner_check && s.local_talk_seq != 0 && s.local_talk_turn_transport != label) return;

    read_text(s.local_talk_host_state, v, "local_talk_host_state");
    read_text(s.local_talk_role, v, "local_talk_role");
    read_text(s.role_display_name, v, "role_display_name");
    read_text(s.local_talk_transport, v, "local_talk_transport");
}

void apply_ota_slots(DeviceState& s, const util::Json& r) {
    OtaSlotStatus o;
    // A missing or non-boolean "ok" counts as true, just as a missing pull_state below counts as
    // idle.
    o.ok = json_flag_member(r, "ok").value_or(true);
    read_text(o.running_partition, r, "running_partition");
    read_text(o.running_variant, r, "running_variant");
    read_text(o.running_version, r, "running_version");
    read_text(o.other_partition, r, "other_partition");
    read_flag(o.other_valid, r, "other_valid");
    read_text(o.other_label, r, "other_label");
    read_text(o.other_version, r, "other_version");
    read_text(o.ota_base_url, r, "ota_base_url");
    read_flag(o.is_ap, r, "is_ap");
    o.pull_state = json_string_member(r, "pull_state").value_or("idle");
    read_count(o.pull_progress, r, "pull_progress");
    read_count(o.pull_received_kb, r, "pull_received_kb");
    read_count(o.pull_total_kb, r, "pull_total_kb");
    read_text(o.pull_target, r, "pull_target");
    read_text(o.pull_error, r, "pull_error");
    if (const Json* catalog = member(r, "catalog"); catalog && catalog->is_array()) {
        const std::size_t n = std::min(catalog->size(), kMaxOtaCatalogEntries);
        o.catalog.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // An entry that is not an object still adds a blank catalog entry, so positions match
            // the reply's.
            const Json& e = (*catalog)[i];
            OtaCatalogEntry entry;
            read_text(entry.variant, e, "variant");
            read_text(entry.title, e, "title");
            read_text(entry.path, e, "path");
            o.catalog.push_back(std::move(entry));
        }
    }

    // A blank text does not wipe what an earlier reply gave.
    if (!o.running_partition.empty()) s.running_partition = o.running_partition;
    if (!o.other_partition.empty()) s.other_partition = o.other_partition;
    if (!o.other_label.empty()) s.other_label = o.other_label;
    if (!o.ota_base_url.empty()) s.ota_base_url = o.ota_base_url;
    // Copied unconditionally: a boolean has no blank to test, so a reply without other_valid sets
    // the default of a fresh OtaSlotStatus.
    s.other_valid = o.other_valid;
    // Last, as nothing may read o after the move. The whole record is replaced, so no member of an
    // earlier OTA reply survives in ota_slots.
    s.ota_slots = std::move(o);
}

void apply_status_reply(DeviceState& s, const util::Json& r) {
    // Fills only members still empty, so both probe paths apply this reply after the others; a MAC
    // address or partition already known is left as it is.
    if (s.device_mac.empty()) read_mac(s.device_mac, r, {"device_mac", "mac", "sta_mac"});
    if (s.running_partition.empty()) read_text(s.running_partition, r, "running_partition");
    if (const Json* config = member(r, "config")) {
        if (s.wifi_ssid.empty()) read_text(s.wifi_ssid, *config, "wifi_ssid");
        if (s.ota_base_url.empty()) read_text(s.ota_base_url, *config, "ota_base_url");
    }
}

}  // namespace vantrel::transport
