#pragma once
// The simulated clock's state, shared by every face of the simulator (USB
// serial side, LAN HTTP side, mDNS responder). A plain struct behind one
// mutex: lock `mutex` around any read or change. Add fields freely; keep
// defaults sensible so a fresh model is a healthy, current clock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/edition_sim.hpp"
#include "sim/pull_sim.hpp"
#include "sim/recorder_sim.hpp"
#include "sim/task_sim.hpp"

#include "sim/upload_sink.hpp"

namespace vantrel::sim {

// What the clock answers to one MCP request, whichever route carried it.
struct McpOutcome {
    bool rejected = false;        // the clock refuses: error text in `error`
    std::string error;
    nlohmann::json reply;         // the acknowledgement payload (usually an object)
    // A configuration the clock sends after a provisional acknowledgement
    // ("@@CONFIG_JSON:" over USB); none when it sends nothing more.
    std::optional<nlohmann::json> config_followup;
    bool no_reply = false;        // the clock stays silent (the sender times out)
};

struct ClockModel {
    mutable std::mutex mutex;

    // Identity, as INFO reports it.
    std::string fw_variant = "parlo-clock";
    std::string fw_version = "1.0.6";
    std::string device_mac = "a4:cf:12:0b:9e:01";
    std::string ui_state = "idle";
    std::string ui_lang = "en";

    // The temperature and humidity sensor; INFO and the LAN state report it
    // only while valid.
    bool env_valid = false;
    std::string env_sensor = "sht40";
    double temp_c = 0.0;
    double rh_pct = 0.0;
    // The companion's name the status replies carry ("persona"); empty: none.
    std::string avatar_name;
    // Companion and screen, as the state reports them when not empty: the
    // avatar shown (a set_persona request with an "avatar_id" switches it),
    // the time on the face ("07:30") and the frame-buffer checksum.
    std::string avatar_id;
    std::string clock_hhmm;
    std::string fb_crc32;

    // Settings written over USB (or the LAN).
    std::string wifi_ssid;
    std::string wifi_pass;
    std::string cloud_base_url;
    std::string device_token;
    std::string intercom_key;
    nlohmann::json intercom_key_payload;  // the whole LOCAL_INTERCOM_KEY record

    // Device configuration as the clock holds it (the "config" member of
    // config_get replies).
    nlohmann::json config = nlohmann::json::object();
    std::string persona;
    std::uint32_t volume = 60;
    std::uint64_t notification_seq = 0;
    std::string notification_msg;

    // Small screen; pixels are RGB565, row-major, top to bottom.
    std::uint32_t screen_width = 8;
    std::uint32_t screen_height = 4;
    std::vector<std::uint16_t> screen;  // empty: a test pattern is drawn

    // Counters of things the clock did.
    int reboots = 0;
    int download_reboots = 0;
    int chimes = 0;
    int pets = 0;

    // Every MCP request received, decoded, in order.
    std::vector<nlohmann::json> mcp_log;
    // Every plain action text and settings action id received, in order.
    std::vector<std::string> action_log;

    // Behaviour of configuration requests: with `config_followup` set, the
    // acknowledgement of config_get/config_set is provisional ({"ok":true})
    // and the configuration follows as a separate message.
    bool config_followup = true;
    // MCP action names the clock refuses (reply "@@HIL_ERR:" / HTTP error).
    std::vector<std::string> refused_actions;
    std::string refusal_text = "unsupported_action";
    // MCP actions the clock receives but turns down in its reply:
    // {"ok":false,"error":<text>} (an older firmware that lacks the action).
    std::map<std::string, std::string> declined_actions;
    // Acknowledge "SIM_SET_LANG:..." but keep the language (a read-back
    // then shows the old one).
    bool ignore_language_action = false;

    // Chunked transfers received (speech clips, sounds, avatars, note cards)
    // and per-action reply faults.
    UploadSink uploads;

    // LAN face (lan_http_sim, mdns_responder).
    std::string wifi_ip;  // reported Wi-Fi address; empty: derived from wifi_ssid
    bool is_ap = false;
    bool local_talk_lan_ready = false;
    std::string local_talk_lan_challenge;
    std::string running_partition = "ota_0";
    std::string other_partition = "ota_1";
    bool other_valid = false;
    std::string ota_base_url;
    // Agent session slots: "status" reports the revisions when there are
    // any; "session_get" answers a slot from `sessions` (null: empty slot).
    std::vector<std::uint64_t> session_revisions;
    std::vector<nlohmann::json> sessions;
    std::vector<std::uint8_t> voice_clip;  // latest clip (WAV bytes); empty: none
    // The user opened a task: the state reports task_image_waiting.
    bool task_image_waiting = false;
    // The task screens' messages (USB face; the sealed face has its own).
    TaskDesk tasks;

    // Members laid over the INFO object and the OTA slot reply (battery and
    // power readings, pull progress, slot validity), set by tests.
    nlohmann::json info_extra = nlohmann::json::object();
    nlohmann::json ota_extra = nlohmann::json::object();

    // Voice and conversations, reported under these names in INFO's "extra"
    // and at the top of the LAN agent state. A local-talk recording waits
    // while `local_talk_seq` is not 0, on the route `local_talk_turn_transport`
    // ("usb" or "lan"); the seq goes back to 0 once a reply played for it
    // (tts_play with "seq") or local_talk_finish came for it. A partner
    // dialogue waits on clip `voice_clip_seq` while its state is "WAITING";
    // partner_dialogue_reply_done or partner_dialogue_end for that clip makes
    // it "LISTENING".
    std::uint64_t local_talk_seq = 0;
    std::string local_talk_turn_transport;
    bool local_talk_lan_ws = false;
    std::uint64_t voice_clip_seq = 0;
    std::string voice_state;
    bool partner_dialogue = false;
    std::string partner_dialogue_state;
    // The user's verdict on the transcript shown ("send", ...), counted up
    // per verdict; voice_transcript action sets the shown text, voice_clear
    // clears it and the voice state.
    std::uint64_t voice_decision_seq = 0;
    std::string voice_decision;
    std::string voice_transcript;
    // The local-talk role the clock shows (reported when set); a
    // local_talk_role command changes both.
    std::string local_talk_role;
    std::string role_display_name;
    bool audio_ready = false;
    bool muted = false;
    bool dark_quiet = false;
    // The members above as both faces report them.
    nlohmann::json voice_members() const;  // caller holds `mutex`
    // A recording waits: `seq` on `route`, with a one-second tone as its
    // audio unless the test set one for `seq`.
    void start_local_talk(std::uint64_t seq, const std::string& route);  // caller holds `mutex`
    // The clock waits on partner clip `clip`, with a tone as its latest
    // voice clip unless one is set.
    void start_partner_dialogue(std::uint64_t clip);  // caller holds `mutex`
    // The user recorded clip `seq` (voice state "CLIP_READY"); a tone unless
    // a clip is set.
    void raise_voice_clip(std::uint64_t seq);  // caller holds `mutex`
    // The reactions to a finish or a played reply for `seq`.
    void end_local_talk(std::uint64_t seq);  // caller holds `mutex`

    // The INFO object the clock reports.
    nlohmann::json info_json() const;  // caller holds `mutex`
    // Applies one MCP request and says what the clock answers.
    McpOutcome apply_mcp(const nlohmann::json& request);  // caller holds `mutex`
    // Applies a settings record ("WIFI_CONFIG", ...); gives the reply object.
    nlohmann::json apply_settings(const std::string& action_id, const nlohmann::json& payload);  // caller holds `mutex`
    // Applies a plain action text ("SIM_SET_LANG:ja", ...); gives the reply.
    nlohmann::json apply_action(const std::string& action_text);  // caller holds `mutex`
    // The screen as RGB565 pixels (test pattern when `screen` is empty).
    std::vector<std::uint16_t> screen_pixels() const;

    // Piecewise pulls: the voice clip over USB and local-talk recordings.
    PullSim pulls;

    // The recorder card (LAN face).
    RecorderCard recorder;

    // The macro deck, the order ticker and the tool runner (LAN face).
    EditionTools editions;
};

using ClockModelPtr = std::shared_ptr<ClockModel>;
inline ClockModelPtr make_clock_model() { return std::make_shared<ClockModel>(); }

}  // namespace vantrel::sim
