#pragma once
// The clock as last probed, and its JSON form for the web interface.
//
// DeviceState is a plain value: copying it copies everything, so a snapshot
// taken under AppState's lock shares nothing with the live record.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

// One coding-agent session slot as the clock shows it.
struct ClockSessionSlot {
    std::uint64_t slot = 0;
    std::string session_id;
    std::string agent;
    std::string repo;
    std::string branch;
    std::string event;
    std::string tool;
    std::string command;
    std::string summary;
    std::string detail;
    std::string risk_level;
    bool awaiting_permission = false;
    std::uint64_t content_seq = 0;
    std::uint32_t scroll_line = 0;
    std::uint32_t total_lines = 0;
    std::uint64_t tokens = 0;
    std::uint64_t cost_cents = 0;
    std::uint64_t updated_at_s = 0;
    std::string next_step;
    // Not written to JSON: they come from the desktop's own hook events,
    // never from the clock.
    std::vector<std::string> local_images;
    std::optional<std::string> task_workspace;

    bool operator==(const ClockSessionSlot&) const = default;
};

// The web interface calls a session slot an AgentSession.
using AgentSession = ClockSessionSlot;

// One firmware image the clock offers for download.
struct OtaCatalogEntry {
    std::string variant;
    std::string title;
    std::string path;

    bool operator==(const OtaCatalogEntry&) const = default;
};

// The clock's dual-slot firmware status (its /api/system/ota-slots reply).
struct OtaSlotStatus {
    bool ok = false;
    std::string running_partition;
    std::string running_variant;
    std::string running_version;
    std::string other_partition;
    bool other_valid = false;
    std::string other_label;
    std::string other_version;
    std::string ota_base_url;
    bool is_ap = false;
    std::string pull_state;
    std::int32_t pull_progress = 0;
    std::uint64_t pull_received_kb = 0;
    std::uint64_t pull_total_kb = 0;
    std::string pull_target;
    std::string pull_error;
    std::vector<OtaCatalogEntry> catalog;

    bool operator==(const OtaSlotStatus&) const = default;
};

// The route the clock was last reached on; the JSON form spells it "" (not
// probed yet), "none", "usb", "http" or "usb+http".
enum class DeviceVia { unknown, none, usb, http, usb_http };
std::string_view device_via_text(DeviceVia via);
// USB alone or USB and the LAN.
inline bool via_usb(DeviceVia via) { return via == DeviceVia::usb || via == DeviceVia::usb_http; }

// Members are declared in the order of the JSON form.
struct DeviceState {
    bool connected = false;
    DeviceVia via = DeviceVia::unknown;
    std::string endpoint;
    std::string usb_port;
    std::vector<std::string> available_usb_ports;
    std::string fw_variant;
    std::string fw_version;
    std::string ui_state;
    std::string fb_crc32;
    std::uint64_t active_index = 0;
    std::uint64_t session_count = 0;
    bool dark_quiet_mode = false;
    std::int32_t ambient_light_raw = 0;
    bool confirm_pending = false;
    std::uint64_t notification_seq = 0;
    std::string notification_msg;
    bool env_valid = false;
    std::string env_sensor;
    double temp_c = 0.0;
    double rh_pct = 0.0;
    std::int32_t bat_raw = 0;
    std::int32_t battery_mv = 0;
    std::int32_t battery_pct = 0;
    bool charging = false;
    bool pwr_sup = false;
    bool rwdt_armed = false;
    std::string wifi_ssid;
    std::string wifi_ip;
    bool is_ap = false;
    bool pomo_active = false;
    std::string pomo_phase;
    std::uint32_t pomo_preset_min = 0;
    std::uint64_t pomo_remaining_s = 0;
    std::uint64_t pomo_completed = 0;
    bool jinglet_active = false;
    std::string jinglet_amount;
    bool audio_ready = false;
    bool touch_ready = false;
    bool tts_enabled = false;
    bool rich_card_active = false;
    std::string detail;
    std::uint8_t volume = 0;
    bool muted = false;
    std::string voice_state;
    std::uint64_t voice_clip_seq = 0;
    std::uint64_t voice_clip_bytes = 0;
    std::uint64_t voice_decision_seq = 0;
    std::uint64_t local_talk_seq = 0;
    std::string local_talk_host_state;
    bool task_image_waiting = false;
    std::string local_talk_role;
    std::string role_display_name;
    std::string local_talk_transport;
    std::string local_talk_turn_transport;
    bool local_talk_lan_ready = false;
    bool local_talk_lan_ws = false;
    std::string local_talk_lan_challenge;
    bool partner_dialogue = false;
    std::string partner_dialogue_state;
    std::string voice_decision;
    std::string voice_transcript;
    std::string avatar_id;
    std::string avatar_name;
    std::string avatar_greeting;
    std::string avatar_mood;
    std::string clock_hhmm;
    bool custom_avatar_ready = false;
    std::string role_claude;
    std::string role_codex;
    std::string role_antigravity;
    std::string running_partition;
    std::string other_partition;
    bool other_valid = false;
    std::string other_label;
    std::string ota_base_url;
    std::string device_mac;
    std::optional<bool> device_paired;
    std::uint32_t keyloft_page = 0;
    std::string keyloft_knob_mode;
    std::string recorder_storage;
    bool recorder_active = false;
    std::vector<ClockSessionSlot> sessions;
    std::optional<OtaSlotStatus> ota_slots;
    std::optional<std::string> last_error;

    // Compares floats by value, so a state holding NaN is unequal to itself.
    bool operator==(const DeviceState&) const = default;
};

// Every text and list empty, every number 0, every flag false, and
// device_paired, ota_slots and last_error absent.
DeviceState device_state_default();

// A deep copy; the result shares nothing with `state`.
DeviceState device_state_clone(const DeviceState& state);

// Writes the compact JSON form to `out`. Fails only when the stream does.
Status serialize_device_state(const DeviceState& state, std::ostream& out);

// The compact JSON text of the state event ("tabberly://state") and of the
// get_device_state / refresh_now replies: 84 members in declaration order,
// absent optionals as null, non-finite temp_c / rh_pct as null; session slots
// carry 19 members (local_images and task_workspace are left out). Written
// straight into one buffer, as it goes out at every watch tick. Text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes.
Result<std::string> device_state_to_json(const DeviceState& state);

// "AA-bb-0c-..." or "aabb0c..." -> "aa:bb:0c:dd:ee:ff". The text is trimmed;
// accepted are twelve hex digits, or six groups of one or two hex digits
// separated by ':' or '-'. Anything else, and the all-zero address, gives
// nothing.
std::optional<std::string> normalize_mac_address(std::string_view text);

}  // namespace vantrel::transport
