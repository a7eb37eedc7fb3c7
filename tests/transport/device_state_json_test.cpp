/*
 * Pins the JSON text made from a DeviceState, along with its defaults, its clone and the clean-up
 * of MAC addresses. The JSON tests start from device_state_default, change some fields or none,
 * and pass the state to to_json or straight to serialize_device_state. Two of them compare the
 * full text, so adding, renaming or moving a member breaks them until the expected text changes
 * too. The others look at values that are awkward to write, such as non-finite numbers and bad
 * UTF-8. The MAC table doesn't depend on the state.
 */
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "transport/link/device_state.hpp"
#include "util/json.hpp"

namespace vantrel::transport {
namespace {

// The exact text for an untouched state, with members in output order and no spaces. The absent
// optionals device_paired, ota_slots and last_error appear as null instead of being left out,
// while an unknown via is an empty string. A new member has to be added here at the same position.
const char* const kDefaultJson =
    R"({"connected":false,"via":"","endpoint":"","usb_port":"","available_usb_ports":[],)"
    R"("fw_variant":"","fw_version":"","ui_state":"","fb_crc32":"","active_index":0,"session_count":0,)"
    R"("dark_quiet_mode":false,"ambient_light_raw":0,"confirm_pending":false,"notification_seq":0,)"
    R"("notification_msg":"","env_valid":false,"env_sensor":"","temp_c":0.0,"rh_pct":0.0,"bat_raw":0,)"
    R"("battery_mv":0,"battery_pct":0,"charging":false,"pwr_sup":false,"rwdt_armed":false,"wifi_ssid":"",)"
    R"("wifi_ip":"","is_ap":false,"pomo_active":false,"pomo_phase":"","pomo_preset_min":0,)"
    R"("pomo_remaining_s":0,"pomo_completed":0,"jinglet_active":false,"jinglet_amount":"",)"
    R"("audio_ready":false,"touch_ready":false,"tts_enabled":false,"rich_card_active":false,"detail":"",)"
    R"("volume":0,"muted":false,"voice_state":"","voice_clip_seq":0,"voice_clip_bytes":0,)"
    R"("voice_decision_seq":0,"local_talk_seq":0,"local_talk_host_state":"","task_image_waiting":false,)"
    R"("local_talk_role":"","role_display_name":"","local_talk_transport":"","local_talk_turn_transport":"",)"
    R"("local_talk_lan_ready":false,"local_talk_lan_ws":false,"local_talk_lan_challenge":"",)"
    R"("partner_dialogue":false,"partner_dialogue_state":"","voice_decision":"","voice_transcript":"",)"
    R"("avatar_id":"","avatar_name":"","avatar_greeting":"","avatar_mood":"","clock_hhmm":"",)"
    R"("custom_avatar_ready":false,"role_claude":"","role_codex":"","role_antigravity":"",)"
    R"("running_partition":"","other_partition":"","other_valid":false,"other_label":"","ota_base_url":"",)"
    R"("device_mac":"","device_paired":null,"keyloft_page":0,"keyloft_knob_mode":"","recorder_storage":"",)"
    R"("recorder_active":false,"sessions":[],"ota_slots":null,"last_error":null})";

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure it returns
// an empty string, so the caller's comparison fails and no error result is dereferenced.
std::string to_json(const DeviceState& s) {
    auto r = device_state_to_json(s);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::string();
}

TEST(DeviceStateJson, DefaultStateHasAll84MembersInOrder) {
    const std::string text = to_json(device_state_default());
    // Compared as text, because member order means nothing once JSON is parsed and a change of
    // order would go unseen.
    EXPECT_EQ(text, kDefaultJson);

    auto parsed = util::parse_json_strict(text);
    ASSERT_TRUE(parsed.ok());
    // Counts top-level members, so a field dropped from both the writer and the text above is
    // still noticed.
    EXPECT_EQ(parsed->size(), 84u);
}

// Nearly all top-level fields get a value other than their default, so one that the writer forgets
// or resets shows up in the text. is_ap is the exception and stays false.
TEST(DeviceStateJson, FilledStateGolden) {
    DeviceState s = device_state_default();
    s.connected = true;
    s.via = transport::DeviceVia::usb_http;
    // The escapes are the UTF-8 bytes of the middle dot. The expected text has the character
    // itself, as it has for wifi_ssid, so non-ASCII text must go out unescaped.
    s.endpoint = "/dev/ttyACM0 \xC2\xB7 http://192.168.1.20";
    s.usb_port = "/dev/ttyACM0";
    s.available_usb_ports = {"/dev/ttyACM0", "/dev/ttyACM1"};
    s.fw_variant = "parlo-clock";
    s.fw_version = "2.4.1";
    s.ui_state = "home";
    s.fb_crc32 = "0xDEADBEEF";
    s.active_index = 2;
    s.session_count = 3;
    s.dark_quiet_mode = true;
    s.ambient_light_raw = -12;
    s.confirm_pending = true;
    // The largest 64-bit unsigned value. Through a signed type it would come out as -1, and
    // through a double it would lose its last digits.
    s.notification_seq = 18446744073709551615ull;
    s.notification_msg = "Build \"green\"\n";
    s.env_valid = true;
    s.env_sensor = "SHT40";
    s.temp_c = 23.5;
    s.rh_pct = 41.0;
    s.bat_raw = 1200;
    s.battery_mv = 3634;
    s.battery_pct = 40;
    s.charging = true;
    s.pwr_sup = true;
    s.rwdt_armed = true;
    s.wifi_ssid = "家里";
    s.wifi_ip = "192.168.1.20";
    s.pomo_active = true;
    s.pomo_phase = "FOCUS";
    s.pomo_preset_min = 25;
    s.pomo_remaining_s = 1499;
    s.pomo_completed = 4;
    s.jinglet_active = true;
    s.jinglet_amount = "$12.00";
    s.audio_ready = true;
    s.touch_ready = true;
    s.tts_enabled = true;
    s.rich_card_active = true;
    s.detail = "idle";
    s.volume = 80;
    s.muted = true;
    s.voice_state = "listening";
    s.voice_clip_seq = 7;
    s.voice_clip_bytes = 32000;
    s.voice_decision_seq = 6;
    s.local_talk_seq = 9;
    s.local_talk_host_state = "waiting";
    s.task_image_waiting = true;
    s.local_talk_role = "mentor";
    s.role_display_name = "Mentor";
    s.local_talk_transport = "lan";
    s.local_talk_turn_transport = "usb";
    s.local_talk_lan_ready = true;
    s.local_talk_lan_ws = true;
    s.local_talk_lan_challenge = "0123456789abcdef0123456789abcdef";
    s.partner_dialogue = true;
    s.partner_dialogue_state = "talking";
    s.voice_decision = "yes";
    s.voice_transcript = "ship it";
    s.avatar_id = "fox";
    s.avatar_name = "Fox";
    s.avatar_greeting = "Hi";
    s.avatar_mood = "happy";
    s.clock_hhmm = "09:05";
    s.custom_avatar_ready = true;
    s.role_claude = "fox";
    s.role_codex = "owl";
    s.role_antigravity = "cat";
    s.running_partition = "ota_0";
    s.other_partition = "ota_1";
    s.other_valid = true;
    s.other_label = "2.4.0";
    s.ota_base_url = "https://example.invalid/fw";
    s.device_mac = "aa:bb:cc:dd:ee:ff";
    // False is not the same as unset: the default state writes null here, so this member has three
    // possible values.
    s.device_paired = false;
    s.keyloft_page = 4294967295u;
    s.keyloft_knob_mode = "volume";
    s.recorder_storage = "ok";
    s.recorder_active = true;

    ClockSessionSlot slot;
    slot.slot = 1;
    slot.session_id = "s-1";
    slot.agent = "claude";
    slot.repo = "vantrel";
    slot.branch = "main";
    slot.event = "PermissionRequest";
    slot.tool = "Bash";
    slot.command = "make";
    slot.summary = "build";
    slot.detail = "running make";
    slot.risk_level = "HIGH";
    slot.awaiting_permission = true;
    slot.content_seq = 5;
    slot.scroll_line = 1;
    slot.total_lines = 10;
    slot.tokens = 1234;
    slot.cost_cents = 56;
    slot.updated_at_s = 1700000000;
    slot.next_step = "approve";
    // This field and task_workspace must not appear in the output: the expected session object
    // ends at next_step. They belong to the state all the same, and device_state_clone has to keep
    // them.
    slot.local_images = {"/tmp/a.png"};
    slot.task_workspace = "/home/u/vantrel";
    s.sessions = {slot};

    OtaSlotStatus ota;
    ota.ok = true;
    ota.running_partition = "ota_0";
    ota.running_variant = "parlo-clock";
    ota.running_version = "2.4.1";
    ota.other_partition = "ota_1";
    ota.other_valid = true;
    ota.other_label = "2.4.0";
    ota.other_version = "2.4.0";
    ota.ota_base_url = "https://example.invalid/fw";
    ota.is_ap = false;
    ota.pull_state = "pulling";
    // Must come out as -1, so the progress is a signed number and is not raised to 0.
    ota.pull_progress = -1;
    ota.pull_received_kb = 100;
    ota.pull_total_kb = 1500;
    ota.pull_target = "ota_1";
    // Written as "" and not as null, unlike the unset last_error of the default state.
    ota.pull_error = "";
    ota.catalog = {{"parlo-clock", "Parlo", "/fw/parlo.bin"}};
    s.ota_slots = ota;
    s.last_error = "usb_info_timeout";

    const std::string expected =
        R"({"connected":true,"via":"usb+http","endpoint":"/dev/ttyACM0 · http://192.168.1.20",)"
        R"("usb_port":"/dev/ttyACM0","available_usb_ports":["/dev/ttyACM0","/dev/ttyACM1"],)"
        R"("fw_variant":"parlo-clock","fw_version":"2.4.1","ui_state":"home","fb_crc32":"0xDEADBEEF",)"
        R"("active_index":2,"session_count":3,"dark_quiet_mode":true,"ambient_light_raw":-12,)"
        R"("confirm_pending":true,"notification_seq":18446744073709551615,)"
        R"("notification_msg":"Build \"green\"\n","env_valid":true,"env_sensor":"SHT40","temp_c":23.5,)"
        R"("rh_pct":41.0,"bat_raw":1200,"battery_mv":3634,"battery_pct":40,"charging":true,"pwr_sup":true,)"
        R"("rwdt_armed":true,"wifi_ssid":"家里","wifi_ip":"192.168.1.20","is_ap":false,"pomo_active":true,)"
        R"("pomo_phase":"FOCUS","pomo_preset_min":25,"pomo_remaining_s":1499,"pomo_completed":4,)"
        R"("jinglet_active":true,"jinglet_amount":"$12.00","audio_ready":true,"touch_ready":true,)"
        R"("tts_enabled":true,"rich_card_active":true,"detail":"idle","volume":80,"muted":true,)"
        R"("voice_state":"listening","voice_clip_seq":7,"voice_clip_bytes":32000,"voice_decision_seq":6,)"
        R"("local_talk_seq":9,"local_talk_host_state":"waiting","task_image_waiting":true,)"
        R"("local_talk_role":"mentor","role_display_name":"Mentor","local_talk_transport":"lan",)"
        R"("local_talk_turn_transport":"usb","local_talk_lan_ready":true,"local_talk_lan_ws":true,)"
        R"("local_talk_lan_challenge":"0123456789abcdef0123456789abcdef","partner_dialogue":true,)"
        R"("partner_dialogue_state":"talking","voice_decision":"yes","voice_transcript":"ship it",)"
        R"("avatar_id":"fox","avatar_name":"Fox","avatar_greeting":"Hi","avatar_mood":"happy",)"
        R"("clock_hhmm":"09:05","custom_avatar_ready":true,"role_claude":"fox","role_codex":"owl",)"
        R"("role_antigravity":"cat","running_partition":"ota_0","other_partition":"ota_1","other_valid":true,)"
        R"("other_label":"2.4.0","ota_base_url":"https://example.invalid/fw","device_mac":"aa:bb:cc:dd:ee:ff",)"
        R"("device_paired":false,"keyloft_page":4294967295,"keyloft_knob_mode":"volume",)"
        R"("recorder_storage":"ok","recorder_active":true,)"
        R"("sessions":[{"slot":1,"session_id":"s-1","agent":"claude","repo":"vantrel","branch":"main",)"
        R"("event":"PermissionRequest","tool":"Bash","command":"make","summary":"build",)"
        R"("detail":"running make","risk_level":"HIGH","awaiting_permission":true,"content_seq":5,)"
        R"("scroll_line":1,"total_lines":10,"tokens":1234,"cost_cents":56,"updated_at_s":1700000000,)"
        R"("next_step":"approve"}],)"
        R"("ota_slots":{"ok":true,"running_partition":"ota_0","running_variant":"parlo-clock",)"
        R"("running_version":"2.4.1","other_partition":"ota_1","other_valid":true,"other_label":"2.4.0",)"
        R"("other_version":"2.4.0","ota_base_url":"https://example.invalid/fw","is_ap":false,)"
        R"("pull_state":"pulling","pull_progress":-1,"pull_received_kb":100,"pull_total_kb":1500,)"
        R"("pull_target":"ota_1","pull_error":"",)"
        R"("catalog":[{"variant":"parlo-clock","title":"Parlo","path":"/fw/parlo.bin"}]},)"
        R"("last_error":"usb_info_timeout"})";
    EXPECT_EQ(to_json(s), expected);

    std::ostringstream out;
    ASSERT_TRUE(serialize_device_state(s, out).ok());
    EXPECT_EQ(out.str(), expected);
}

// JSON has no form for NaN or infinity, so both become null instead of failing the whole call.
// bat_raw has a normal value and shows that other members still come through.
TEST(DeviceStateJson, NonFiniteFloatsAreNullAndKeptInTheRecord) {
    DeviceState s = device_state_default();
    s.temp_c = std::numeric_limits<double>::quiet_NaN();
    s.rh_pct = std::numeric_limits<double>::infinity();
    s.bat_raw = 7;
    auto parsed = util::parse_json_strict(to_json(s));
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE((*parsed)["temp_c"].is_null());
    EXPECT_TRUE((*parsed)["rh_pct"].is_null());
    EXPECT_EQ((*parsed)["bat_raw"], 7);
    // Writing must leave the state as it was. isnan is needed because NaN compares unequal to
    // itself.
    EXPECT_TRUE(std::isnan(s.temp_c));
}

// Whole numbers keep their decimal part, 21.0 and not 21. 0.1 is written in its short form without
// extra digits, and 1e300 uses an exponent with its plus sign.
TEST(DeviceStateJson, FloatForms) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{0.0, "0.0"}, {21.0, "21.0"}, {-3.25, "-3.25"}, {0.1, "0.1"}, {1e300, "1e+300"}};
    for (const auto& c : cases) {
        DeviceState s = device_state_default();
        s.temp_c = c.value;
        const std::string text = to_json(s);
        // The name in front and the comma behind make the match exact: a value written as 21.05
        // wouldn't pass for 21.0.
        EXPECT_NE(text.find(std::string("\"temp_c\":") + c.text + ","), std::string::npos) << c.text;
    }
}

// The byte 0xFF can't occur in UTF-8, and the JSON library's strict dump throws on it. Replacing
// it with U+FFFD, the bytes EF BF BD, means that one bad port name doesn't cost the whole state.
TEST(DeviceStateJson, InvalidUtf8IsReplacedNotThrown) {
    DeviceState s = device_state_default();
    s.usb_port = "/dev/tty\xFF";
    const std::string text = to_json(s);
    EXPECT_NE(text.find("\"usb_port\":\"/dev/tty\xEF\xBF\xBD\""), std::string::npos);
}

// The stream is already broken before the call. By default, writing to it raises no exception, so
// the failure has to be read from the stream's state and returned.
TEST(DeviceStateJson, FailingStreamIsAnError) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(serialize_device_state(device_state_default(), out).ok());
}

// Covers the parts a shallow copy could share: strings, vectors and the nested catalog. It also
// checks local_images and task_workspace, which the JSON leaves out, so a clone made by writing
// and reading JSON would fail.
TEST(DeviceStateClone, CopyIsIndependentOfTheSource) {
    DeviceState live = device_state_default();
    live.via = transport::DeviceVia::usb;
    live.available_usb_ports = {"/dev/ttyACM0"};
    ClockSessionSlot slot;
    slot.summary = "first";
    slot.local_images = {"/tmp/x.png"};
    slot.task_workspace = "/w";
    live.sessions = {slot};
    live.ota_slots = OtaSlotStatus{};
    live.ota_slots->catalog = {{"v", "t", "p"}};
    live.last_error = "e";

    const DeviceState copy = device_state_clone(live);
    EXPECT_EQ(copy, live);

    // Overwrites the source completely. If the copy shared storage with it, the checks below would
    // find reset values.
    live = device_state_default();
    EXPECT_EQ(transport::device_via_text(copy.via), "usb");
    EXPECT_EQ(copy.available_usb_ports.at(0), "/dev/ttyACM0");
    EXPECT_EQ(copy.sessions.at(0).summary, "first");
    EXPECT_EQ(copy.sessions.at(0).local_images.at(0), "/tmp/x.png");
    EXPECT_EQ(copy.sessions.at(0).task_workspace, "/w");
    EXPECT_EQ(copy.ota_slots->catalog.at(0).path, "p");
    EXPECT_EQ(copy.last_error, "e");
}

TEST(DeviceStateDefault, EverythingEmptyAndOptionalsAbsent) {
    const DeviceState s = device_state_default();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.via, DeviceVia::unknown);
    EXPECT_EQ(s.volume, 0);
    EXPECT_EQ(s.pomo_preset_min, 0u);
    EXPECT_FALSE(s.device_paired.has_value());
    EXPECT_FALSE(s.ota_slots.has_value());
    EXPECT_FALSE(s.last_error.has_value());
    EXPECT_TRUE(s.sessions.empty());
}

// Takes twelve hex digits in a row, or six groups of one or two digits split by colons or hyphens,
// with blanks allowed at the ends. The result is lower case, with colons and two digits to a
// group. An address made of zeros gives none.
TEST(NormalizeMacAddress, Table) {
    struct Case {
        const char* input;
        const char* expected;  // nullptr: none
    };
    // In "1:22:3:44:5:66" the groups 1, 3 and 5 are padded, giving "01:22:03:44:05:66". Padding
    // needs separators, so eleven digits in a row are refused. The "+a" row rules out number
    // parsers such as strtoul, which accept a sign.
    const Case cases[] = {
        {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"},
        {"  aa-bb-cc-dd-ee-ff\t", "aa:bb:cc:dd:ee:ff"},
        {"AABBCCDDEEFF", "aa:bb:cc:dd:ee:ff"},
        {"a:b:c:d:e:f", "0a:0b:0c:0d:0e:0f"},
        {"1:22:3:44:5:66", "01:22:03:44:05:66"},
        {"00:00:00:00:00:01", "00:00:00:00:00:01"},
        {"00:00:00:00:00:00", nullptr},
        {"000000000000", nullptr},
        {"0:0:0:0:0:0", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"aa:bb:cc:dd:ee", nullptr},
        {"aa:bb:cc:dd:ee:ff:00", nullptr},
        {"aa:bb:cc:dd:ee:", nullptr},
        {"aa::cc:dd:ee:ff", nullptr},
        {"aab:bb:cc:dd:ee:ff", nullptr},
        {"gg:bb:cc:dd:ee:ff", nullptr},
        {"AABBCCDDEEF", nullptr},
        {"AABBCCDDEEFF0", nullptr},
        {"aa bb cc dd ee ff", nullptr},
        {"aa.bb.cc.dd.ee.ff", nullptr},
        {"+a:bb:cc:dd:ee:ff", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = normalize_mac_address(c.input);
        if (c.expected == nullptr) {
            EXPECT_FALSE(got.has_value()) << "'" << c.input << "' gave " << got.value_or("");
        } else {
            // Compared as optionals, so a missing result fails with a message instead of being
            // dereferenced.
            EXPECT_EQ(got, std::optional<std::string>(c.expected)) << "'" << c.input << "'";
        }
    }
}

}  // namespace
}  // namespace vantrel::transport
