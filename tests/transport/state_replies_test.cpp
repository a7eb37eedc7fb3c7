/*
 * Checks how the clock's replies are read into a DeviceState. The parsers take an existing state
 * and a parsed Json and change what the reply supports, so the tests start from
 * device_state_default() or a seeded state and look at what stayed as well as what changed. The
 * hil and agent helpers wrap the two largest parsers and work on a copy, which lets one seeded
 * state serve several replies. The member readers for counts and strings are pinned first, since
 * later expectations on truncation, saturation and wrong types follow the same rules. The last
 * test covers the step before all this, the bounded strict parse of the reply text.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "transport/link/device_state.hpp"
#include "transport/ops/probe/state_replies.hpp"
#include "util/json.hpp"

namespace vantrel::transport {
namespace {

// A text that does not parse is reported as a test failure but does not stop the test: the caller
// goes on with a null Json, so later mismatches in the same test may be mere consequences.
util::Json json(const std::string& text) {
    auto r = util::parse_json_strict(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : util::Json();
}

// The state is taken by value and returned, so a seeded state passed in is not altered and can be
// compared with the result.
DeviceState hil(const std::string& text, DeviceState s = device_state_default()) {
    parse_hil_info_record(s, json(text));
    return s;
}

// The same shape as hil, for the agent state record. Passing an earlier result as s imitates a
// second reply arriving on top of the first.
DeviceState agent(const std::string& text, DeviceState s = device_state_default()) {
    parse_agent_state_record(s, json(text));
    return s;
}

// The route of its JSON text.
DeviceVia via_of(std::string_view text) {
    for (auto v : {DeviceVia::none, DeviceVia::usb, DeviceVia::http, DeviceVia::usb_http})
        if (device_via_text(v) == text) return v;
    // Reached when none of the four listed values has this text.
    return DeviceVia::unknown;
}

// Fractions are cut toward zero and values too large are held at the maximum, so 2.9 gives 2 and
// 1e30 gives the largest 64-bit count. The sign is tested before the cut: -0.5 is refused,
// although cutting it first would give 0. Quoted digits and booleans are not counts.
TEST(JsonMembers, CountRule) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-1", std::nullopt},
        {"2.9", 2},
        {"0.5", 0},
        {"-0.5", std::nullopt},
        {"1e30", std::numeric_limits<std::uint64_t>::max()},
        {"\"7\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_count_member(json(std::string(R"({"n":)") + c.value + "}"), "n"), c.expected) << c.value;
    }
    // A value that is not an object reads like an object without the member.
    EXPECT_EQ(json_count_member(json("[1]"), "n"), std::nullopt);
    EXPECT_EQ(json_count_member(json("{}"), "n"), std::nullopt);
}

// The text comes back untouched, blanks included. An empty string is a present value and differs
// from nullopt, which matters where a blank text must clear or block something.
TEST(JsonMembers, StringRule) {
    EXPECT_EQ(json_string_member(json(R"({"t":""})"), "t"), std::optional<std::string>(""));
    EXPECT_EQ(json_string_member(json(R"({"t":" x "})"), "t"), std::optional<std::string>(" x "));
    EXPECT_EQ(json_string_member(json(R"({"t":7})"), "t"), std::nullopt);
    EXPECT_EQ(json_string_member(json(R"("t")"), "t"), std::nullopt);
}

// The rows agree with 3.028 mV per raw step, rounded at the end: 1200 gives 3633.6, so 3634.
// Outside 501 to 2199 the raw value is first scaled: 500 x 0.355 = 177.5, and 177.5 x 3.028 =
// 537.47, so 537. Rounding 177.5 to a whole step first would give 539 or 536 instead. bat_raw
// keeps the unscaled value.
TEST(HilInfo, BatteryRule) {
    struct Case {
        const char* raw;
        std::int32_t bat_raw, mv, pct;
    };
    const Case cases[] = {
        {"2000", 2000, 6056, 100},
        {"1200", 1200, 3634, 40},
        {"0", 0, 0, 0},
        {"500", 500, 537, 0},       // below the direct range: scaled by 0.355
        {"501", 501, 1517, 0},      // the direct range's ends, read as they are
        {"2199", 2199, 6659, 100},
        {"2200", 2200, 2365, 0},    // above it, scaled again
        {"4000", 4000, 4300, 100},
        {"1100", 1100, 3331, 9},
        {"4294967295", -1, 0, 0},   // low 32 bits are negative
        {"2147483647", 2147483647, 2147483647, 100},  // saturates instead of overflowing
    };
    for (const auto& c : cases) {
        DeviceState before = device_state_default();
        // Seeded with 1 so that an expected 0 must have been written by the parser and cannot be a
        // default left in place.
        before.battery_mv = 1;
        before.battery_pct = 1;
        const DeviceState s = hil(std::string(R"({"bat_raw":)") + c.raw + "}", before);
        EXPECT_EQ(s.bat_raw, c.bat_raw) << c.raw;
        EXPECT_EQ(s.battery_mv, c.mv) << c.raw;
        EXPECT_EQ(s.battery_pct, c.pct) << c.raw;
    }
    // Not a count: nothing changes.
    DeviceState before = device_state_default();
    // A quoted number and a negative one are both refused by the count rule, so the earlier
    // reading survives and is not reset to 0.
    before.battery_mv = 3900;
    EXPECT_EQ(hil(R"({"bat_raw":"1200"})", before).battery_mv, 3900);
    EXPECT_EQ(hil(R"({"bat_raw":-5})", before).battery_mv, 3900);
}

// The count is cut to its low 8 bits and then capped at 100. So 300 becomes 300 - 256 = 44, 356
// becomes 100 and 256 becomes 0, while 150 fits in 8 bits and is capped. The largest 64-bit count
// ends in 255 and so gives 100.
TEST(HilInfo, VolumeFromExtra) {
    struct Case {
        const char* value;
        std::uint8_t expected;
    };
    const Case cases[] = {{"150", 100}, {"300", 44},  {"356", 100}, {"256", 0},   {"18446744073709551615", 100},
                           {"100", 100}, {"101", 100}, {"0", 0},     {"-5", 80},  {"\"50\"", 80},
                           {"55.9", 55}};
    for (const auto& c : cases) {
        DeviceState before = device_state_default();
        // 80 marks the rows where nothing was read: a negative or quoted volume leaves it, whereas
        // a real 0 replaces it.
        before.volume = 80;
        EXPECT_EQ(hil(std::string(R"({"extra":{"volume":)") + c.value + "}}", before).volume, c.expected) << c.value;
    }
}

// The top-level keys are read first, then net, then extra, and a later source replaces an earlier
// one. A key whose value is not a string is passed over, but a blank string ends the search
// without changing the old address. Trimming and lower-casing apply to the top level, and extra is
// lower-cased only.
TEST(HilInfo, MacRules) {
    struct Case {
        const char* reply;
        const char* before;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"device_mac":"  AA:BB:CC:DD:EE:FF \n"})", "", "aa:bb:cc:dd:ee:ff"},
        {R"({"mac":"AA:BB"})", "", "aa:bb"},
        {R"({"sta_mac":"0A:0B"})", "x", "0a:0b"},
        // The first string key decides, even when it is blank.
        {R"({"device_mac":"   ","mac":"AA"})", "old", "old"},
        {R"({"device_mac":5,"mac":"AA"})", "old", "aa"},
        {R"({"net":{"mac":"CC"}})", "old", "cc"},
        {R"({"mac":"AA","net":{"sta_mac":"BB"}})", "", "bb"},
        // extra.device_mac: lower-cased, not trimmed, and an empty text empties.
        {R"({"mac":"AA","extra":{"device_mac":" DD "}})", "", " dd "},
        {R"({"mac":"AA","extra":{"device_mac":""}})", "old", ""},
    };
    for (const auto& c : cases) {
        DeviceState before = device_state_default();
        // The old address tells a skipped read from one that stored an empty text: the blank
        // device_mac row keeps "old", and the empty extra.device_mac row clears it.
        before.device_mac = c.before;
        EXPECT_EQ(hil(c.reply, before).device_mac, c.expected) << c.reply;
    }
}

// One reply with nearly every section filled, to tie reply keys to state members. Several names
// differ between the two, such as light_raw and ambient_light_raw, menu_running_slot and
// running_partition, or dark_quiet and dark_quiet_mode, so a renamed key shows up here.
TEST(HilInfo, FullReply) {
    const DeviceState s = hil(R"({
        "fw_variant":"parlo-clock","fw_version":"2.4.1","ui_state":"home","fb_crc32":"1a2b",
        "charging":true,"pwr_sup":true,"rwdt_armed":"yes","light_raw":321,
        "env":{"valid":true,"sensor":"SHT40","temp_c":22,"rh_pct":40.5},
        "net":{"ssid":"home","ip":"192.168.1.20","is_ap":false},
        "extra":{"device_paired":true,"active_index":1,"session_count":2,"dark_quiet":true,
                 "menu_running_slot":"ota_0","menu_other_valid":true,"menu_other_label":"2.4.0",
                 "audio_ready":true,"touch_ready":true,"tts_enabled":true,"rich_card_active":false,
                 "voice_state":"idle","voice_clip_seq":3,"voice_clip_bytes":640,"voice_decision_seq":2,
                 "partner_dialogue":true,"partner_dialogue_state":"on","voice_decision":"yes",
                 "voice_transcript":"hello","muted":true,"avatar_id":"fox","avatar_name":"Fox",
                 "avatar_greeting":"Hi","avatar_mood":"calm","clock_hhmm":"09:05",
                 "custom_avatar_ready":true,"role_claude":"fox","role_codex":"owl","role_antigravity":"cat",
                 "task_image_waiting":true,"local_talk_host_state":"ready"}
    })");
    EXPECT_EQ(s.fw_variant, "parlo-clock");
    EXPECT_EQ(s.fw_version, "2.4.1");
    EXPECT_EQ(s.ui_state, "home");
    EXPECT_EQ(s.fb_crc32, "1a2b");
    EXPECT_TRUE(s.charging);
    EXPECT_TRUE(s.pwr_sup);
    EXPECT_FALSE(s.rwdt_armed);  // a string is not a flag
    EXPECT_EQ(s.ambient_light_raw, 321);
    EXPECT_TRUE(s.env_valid);
    EXPECT_EQ(s.env_sensor, "SHT40");
    // The reply has the integer 22, which must be accepted for a floating-point member just like
    // 40.5 below.
    EXPECT_EQ(s.temp_c, 22.0);
    EXPECT_EQ(s.rh_pct, 40.5);
    EXPECT_EQ(s.wifi_ssid, "home");
    EXPECT_EQ(s.wifi_ip, "192.168.1.20");
    // Compared as an optional, so a pairing state that was never reported would fail here and not
    // pass for false.
    EXPECT_EQ(s.device_paired, std::optional<bool>(true));
    EXPECT_EQ(s.active_index, 1u);
    EXPECT_EQ(s.session_count, 2u);
    EXPECT_TRUE(s.dark_quiet_mode);
    EXPECT_EQ(s.running_partition, "ota_0");
    EXPECT_TRUE(s.other_valid);
    EXPECT_EQ(s.other_label, "2.4.0");
    EXPECT_TRUE(s.audio_ready && s.touch_ready && s.tts_enabled);
    EXPECT_EQ(s.voice_state, "idle");
    EXPECT_EQ(s.voice_clip_seq, 3u);
    EXPECT_EQ(s.voice_clip_bytes, 640u);
    EXPECT_EQ(s.voice_decision_seq, 2u);
    EXPECT_TRUE(s.partner_dialogue);
    EXPECT_EQ(s.partner_dialogue_state, "on");
    EXPECT_EQ(s.voice_decision, "yes");
    EXPECT_EQ(s.voice_transcript, "hello");
    EXPECT_TRUE(s.muted);
    EXPECT_EQ(s.avatar_id, "fox");
    EXPECT_EQ(s.avatar_name, "Fox");
    EXPECT_EQ(s.avatar_greeting, "Hi");
    EXPECT_EQ(s.avatar_mood, "calm");
    EXPECT_EQ(s.clock_hhmm, "09:05");
    EXPECT_TRUE(s.custom_avatar_ready);
    EXPECT_EQ(s.role_claude, "fox");
    EXPECT_EQ(s.role_codex, "owl");
    EXPECT_EQ(s.role_antigravity, "cat");
    EXPECT_TRUE(s.task_image_waiting);
    EXPECT_EQ(s.local_talk_host_state, "ready");
}

// Covers replies that are not objects and, in the last one, an object whose sections have the
// wrong type. The seeded version and volume would reveal a parser that resets the state, because
// the whole state is compared.
TEST(HilInfo, NonObjectsChangeNothing) {
    DeviceState before = device_state_default();
    before.fw_version = "1";
    before.volume = 80;
    for (const char* reply : {"null", "[]", "\"x\"", "5", R"({"env":3,"net":[],"extra":"x"})"}) {
        EXPECT_EQ(hil(reply, before), before) << reply;
    }
}

TEST(AgentState, AliasesAndPrecedence) {
    struct Case {
        const char* reply;
        // Runs on the default state before the reply is parsed, for rows that need an earlier
        // value to be kept or replaced.
        std::function<void(DeviceState&)> setup;
        std::function<void(const DeviceState&)> check;
    };
    auto none = [](DeviceState&) {};
    const Case cases[] = {
        {R"({"volume":30,"audio":{"volume":60}})", none, [](const DeviceState& s) { EXPECT_EQ(s.volume, 60); }},
        {R"({"volume":180})", none, [](const DeviceState& s) { EXPECT_EQ(s.volume, 100); }},
        {R"({"volume":300})", none, [](const DeviceState& s) { EXPECT_EQ(s.volume, 44); }},
        {R"({"volume":30,"audio":{"volume":300}})", none, [](const DeviceState& s) { EXPECT_EQ(s.volume, 44); }},
        {R"({"muted":true,"audio":{"muted":false}})", none, [](const DeviceState& s) { EXPECT_FALSE(s.muted); }},
        {R"({"dark_quiet":true})", none, [](const DeviceState& s) { EXPECT_TRUE(s.dark_quiet_mode); }},
        {R"({"dark_quiet_mode":false,"dark_quiet":true})", none,
         [](const DeviceState& s) { EXPECT_FALSE(s.dark_quiet_mode); }},
        {R"({"dark_quiet_mode":"on","dark_quiet":true})", none,
         [](const DeviceState& s) { EXPECT_TRUE(s.dark_quiet_mode); }},
        {R"({"notification_seq":3,"notification_msg":"a","notification":{"seq":4,"message":"b"}})", none,
         [](const DeviceState& s) {
             // The nested object names its text message, while the flat key is notification_msg;
             // both end in the same member.
             EXPECT_EQ(s.notification_seq, 4u);
             EXPECT_EQ(s.notification_msg, "b");
         }},
        {R"({"env_valid":false,"temp_c":30,"rh_pct":50})",
         [](DeviceState& s) { s.temp_c = 20; },
         [](const DeviceState& s) {
             // With env_valid false the flat readings are not taken: the temperature keeps the 20
             // from setup, and the humidity keeps its default 0 although the reply has 50.
             EXPECT_FALSE(s.env_valid);
             EXPECT_EQ(s.temp_c, 20.0);
             EXPECT_EQ(s.rh_pct, 0.0);
         }},
        {R"({"env_valid":true,"temp_c":30,"rh_pct":50})", none,
         [](const DeviceState& s) {
             EXPECT_TRUE(s.env_valid);
             EXPECT_EQ(s.temp_c, 30.0);
             EXPECT_EQ(s.rh_pct, 50.0);
         }},
        {R"({"env":{"valid":true,"sensor":"AHT20","temp_c":21.5},"env_valid":false,"temp_c":99})", none,
         [](const DeviceState& s) {
             // Once an env object is there, the flat keys beside it lose, including env_valid
             // false, which would otherwise mark the reading as not valid.
             EXPECT_TRUE(s.env_valid);
             EXPECT_EQ(s.env_sensor, "AHT20");
             EXPECT_EQ(s.temp_c, 21.5);
         }},
        {R"({"pomo_active":true,"pomo_remaining_s":120})", none,
         [](const DeviceState& s) {
             EXPECT_TRUE(s.pomo_active);
             EXPECT_EQ(s.pomo_remaining_s, 120u);
         }},
        {R"({"pomodoro":{},"pomo_active":true,"pomo_remaining_s":120})", none,
         [](const DeviceState& s) {
             // The presence of the pomodoro object decides, not its content. Even an empty one
             // keeps the flat pomo_ keys from being read.
             EXPECT_FALSE(s.pomo_active);
             EXPECT_EQ(s.pomo_remaining_s, 0u);
         }},
        {R"({"pomodoro":{"active":true,"phase":"BREAK","preset_min":50,"remaining_s":10,"completed_sessions":3}})",
         none,
         [](const DeviceState& s) {
             EXPECT_TRUE(s.pomo_active);
             EXPECT_EQ(s.pomo_phase, "BREAK");
             EXPECT_EQ(s.pomo_preset_min, 50u);
             EXPECT_EQ(s.pomo_remaining_s, 10u);
             EXPECT_EQ(s.pomo_completed, 3u);
         }},
        {R"({"voice_clip_seq":1,"voice":{"clip_seq":5,"voice_clip_seq":6,"voice_decision_seq":8,"voice_decision":"no","transcript":"t"}})",
         none,
         [](const DeviceState& s) {
             // Inside voice the short key clip_seq comes before voice_clip_seq, and both come
             // before the flat key, so 5 wins over 6 and 1. The decision members are accepted
             // there under their long names.
             EXPECT_EQ(s.voice_clip_seq, 5u);
             EXPECT_EQ(s.voice_decision_seq, 8u);
             EXPECT_EQ(s.voice_decision, "no");
             EXPECT_EQ(s.voice_transcript, "t");
         }},
        {R"({"avatar_name":"flat","persona":{"name":"Owl","avatar_id":"owl","id":"x","custom_avatar_ready":true},"avatar":{"name":"ignored"}})",
         none,
         [](const DeviceState& s) {
             // persona beats both the flat name and the avatar object, and within it avatar_id
             // comes before id.
             EXPECT_EQ(s.avatar_name, "Owl");
             EXPECT_EQ(s.avatar_id, "owl");
             EXPECT_TRUE(s.custom_avatar_ready);
         }},
        {R"({"persona":"x","avatar":{"mood":"sleepy","greeting":"yo"}})", none,
         [](const DeviceState& s) {
             // A persona that is not an object does not block the avatar object, which is then
             // read in its place.
             EXPECT_EQ(s.avatar_mood, "sleepy");
             EXPECT_EQ(s.avatar_greeting, "yo");
         }},
        {R"({"role_codex":"flat","roles":{"claude":"fox","role_codex":"owl","antigravity":7}})", none,
         [](const DeviceState& s) {
             // Either the short or the role_ form of a key works inside roles. The number given
             // for antigravity is not a string, so that member stays empty.
             EXPECT_EQ(s.role_claude, "fox");
             EXPECT_EQ(s.role_codex, "owl");
             EXPECT_EQ(s.role_antigravity, "");
         }},
        {R"({"page":4294967297,"knob_mode":"scroll","storage":"sd","recording":true})", none,
         [](const DeviceState& s) {
             EXPECT_EQ(s.keyloft_page, 1u);  // low 32 bits
             EXPECT_EQ(s.keyloft_knob_mode, "scroll");
             EXPECT_EQ(s.recorder_storage, "sd");
             EXPECT_TRUE(s.recorder_active);
         }},
        {R"({"device_paired":false,"wifi_ip":"10.0.0.9","is_ap":true,"MAC":"x","sta_mac":" 0A:0B "})", none,
         [](const DeviceState& s) {
             // Key names are case-sensitive: "MAC" is passed over, and sta_mac is trimmed and
             // lower-cased. The false pairing flag is stored as a value, not as an absent one.
             EXPECT_EQ(s.device_paired, std::optional<bool>(false));
             EXPECT_EQ(s.wifi_ip, "10.0.0.9");
             EXPECT_TRUE(s.is_ap);
             EXPECT_EQ(s.device_mac, "0a:0b");
         }},
        {R"({"jinglet":{"active":true,"amount_display":"¥88"},"battery_mv":3900,"battery_pct":70,"ambient_light_raw":5})",
         none,
         [](const DeviceState& s) {
             EXPECT_TRUE(s.jinglet_active);
             EXPECT_EQ(s.jinglet_amount, "¥88");
             // The agent record brings finished millivolts and percent, which are stored as given
             // and do not go through the raw battery conversion.
             EXPECT_EQ(s.battery_mv, 3900);
             EXPECT_EQ(s.battery_pct, 70);
             EXPECT_EQ(s.ambient_light_raw, 5);
         }},
    };
    for (const auto& c : cases) {
        DeviceState s = device_state_default();
        c.setup(s);
        parse_agent_state_record(s, json(c.reply));
        // Set after the parse, so it labels the failures raised in check; a reply that is not
        // valid JSON is already named by the json helper.
        SCOPED_TRACE(c.reply);
        c.check(s);
    }
}

// The first entry has every value, the second just a slot, and the third is no object at all.
TEST(AgentState, Sessions) {
    const DeviceState s = agent(R"({"sessions":[
        {"slot":2,"session_id":"abc","agent":"claude","repo":"r","branch":"b","event":"Stop","tool":"Bash",
         "command":"ls","summary":"sum","detail":"det","risk_level":"HIGH","awaiting_permission":true,
         "content_seq":9,"scroll_line":1,"total_lines":4,"tokens":100,"cost_cents":3,"updated_at_s":1700000000.7},
        {"slot":3},
        "not an object"
    ]})");
    ASSERT_EQ(s.sessions.size(), 3u);
    const auto& a = s.sessions[0];
    EXPECT_EQ(a.slot, 2u);
    EXPECT_EQ(a.session_id, "abc");
    EXPECT_EQ(a.command, "ls");
    EXPECT_EQ(a.risk_level, "HIGH");
    EXPECT_TRUE(a.awaiting_permission);
    EXPECT_EQ(a.total_lines, 4u);
    // The fraction is cut, not rounded: 1700000000.7 would otherwise end in 1.
    EXPECT_EQ(a.updated_at_s, 1700000000u);
    EXPECT_EQ(s.sessions[1].slot, 3u);
    EXPECT_EQ(s.sessions[1].risk_level, "LOW");
    // An entry that is not an object still takes its place in the list, filled with defaults, so
    // the entries after such a one would keep their positions.
    EXPECT_EQ(s.sessions[2].risk_level, "LOW");
    EXPECT_EQ(s.sessions[2].slot, 0u);
    EXPECT_TRUE(s.sessions[2].local_images.empty());
    EXPECT_FALSE(s.sessions[2].task_workspace.has_value());

    // No "sessions" (or not an array): the previous list stays.
    EXPECT_EQ(agent(R"({"detail":"x"})", s).sessions, s.sessions);
    EXPECT_EQ(agent(R"({"sessions":{}})", s).sessions, s.sessions);
    // An empty array is a real answer and clears the list, unlike a missing or wrongly typed one.
    EXPECT_TRUE(agent(R"({"sessions":[]})", s).sessions.empty());
}

// Slot numbers equal positions, so the last kept slot shows that the front of the list is kept and
// the surplus cut from the end. The limit has to stay below the 100 entries built here for the cut
// to be seen.
TEST(AgentState, SessionListIsBounded) {
    std::string reply = R"({"sessions":[)";
    for (int i = 0; i < 100; ++i) reply += (i ? ",{\"slot\":" : "{\"slot\":") + std::to_string(i) + "}";
    reply += "]}";
    const DeviceState s = agent(reply);
    ASSERT_EQ(s.sessions.size(), kMaxClockSessions);
    EXPECT_EQ(s.sessions.back().slot, kMaxClockSessions - 1);
}

// A challenge is exactly 32 lower-case hex digits. The rows break this by upper case, by 31 and 33
// digits and by a g. A text that breaks it clears the stored challenge, while a number or a
// missing key leaves the previous one.
TEST(LocalTalk, ChallengeText) {
    struct Case {
        const char* reply;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"local_talk_lan_challenge":"0123456789abcdef0123456789abcdef"})", "0123456789abcdef0123456789abcdef"},
        {R"({"local_talk_lan_challenge":"0123456789ABCDEF0123456789ABCDEF"})", ""},
        {R"({"local_talk_lan_challenge":"0123456789abcdef0123456789abcde"})", ""},
        {R"({"local_talk_lan_challenge":"0123456789abcdef0123456789abcdef0"})", ""},
        {R"({"local_talk_lan_challenge":"0123456789abcdef0123456789abcdeg"})", ""},
        {R"({"local_talk_lan_challenge":5})", "previous"},
        {R"({})", "previous"},
    };
    for (const auto& c : cases) {
        DeviceState s = device_state_default();
        s.local_talk_lan_challenge = "previous";
        read_local_talk_state(s, json(c.reply), "lan");
        EXPECT_EQ(s.local_talk_lan_challenge, c.expected) << c.reply;
    }
}

// Whether a reply may set the talk sequence depends on the route it came by, the label the caller
// passes, the turn transport named in the reply and the turn already held. A held turn is not
// replaced by a later number: 7 stays although the reply says 8. The host state stands for the
// group of texts, which can be read even when the sequence is refused.
TEST(LocalTalk, SequenceOwnership) {
    struct Case {
        const char* name;
        const char* via;
        // Zero together with an empty turn_before means that no turn is held yet.
        std::uint64_t seq_before;
        const char* turn_before;
        const char* reply;
        // The route name handed to read_local_talk_state. It says "lan" where via says "http", so
        // the two are not compared as plain text.
        const char* label;
        std::uint64_t seq_after;
        const char* turn_after;
        const char* host_state_after;  // "old" when the texts were not read
    };
    const Case cases[] = {
        {"usb reply announced for lan: seq not taken, texts read", "usb", 0, "",
         R"({"local_talk_seq":7,"local_talk_turn_transport":"lan","local_talk_host_state":"new"})", "usb", 0, "",
         "new"},
        {"the same reply over lan takes it", "http", 0, "",
         R"({"local_talk_seq":7,"local_talk_turn_transport":"lan","local_talk_host_state":"new"})", "lan", 7, "lan",
         "new"},
        {"no turn transport: taken by the label", "usb", 0, "",
         R"({"local_talk_seq":7,"local_talk_host_state":"new"})", "usb", 7, "usb", "new"},
        {"owned by usb: lan texts ignored", "usb+http", 7, "usb",
         R"({"local_talk_seq":8,"local_talk_host_state":"new"})", "lan", 7, "usb", "old"},
        {"owned by the same route: texts read, seq kept", "usb", 7, "usb",
         R"({"local_talk_seq":8,"local_talk_host_state":"new"})", "usb", 7, "usb", "new"},
        {"hil info over the lan with the usb label: only the flags", "http", 0, "",
         R"({"local_talk_seq":7,"local_talk_host_state":"new"})", "usb", 0, "", "old"},
        {"zero or negative seq: nothing taken, texts read", "usb", 0, "",
         R"({"local_talk_seq":-3,"local_talk_host_state":"new"})", "usb", 0, "", "new"},
        {"float seq is not a positive integer", "usb", 0, "",
         R"({"local_talk_seq":2.0,"local_talk_host_state":"new"})", "usb", 0, "", "new"},
    };
    for (const auto& c : cases) {
        DeviceState s = device_state_default();
        // Must be set before the call, since the same label is treated differently by route: "usb"
        // takes the sequence with via usb but not with via http.
        s.via = via_of(c.via);
        s.local_talk_seq = c.seq_before;
        s.local_talk_turn_transport = c.turn_before;
        s.local_talk_host_state = "old";
        read_local_talk_state(s, json(c.reply), c.label);
        EXPECT_EQ(s.local_talk_seq, c.seq_after) << c.name;
        EXPECT_EQ(s.local_talk_turn_transport, c.turn_after) << c.name;
        EXPECT_EQ(s.local_talk_host_state, c.host_state_after) << c.name;
    }
}

// The HIL parser passes its extra object on with the usb label, so the turn is recorded as "usb"
// when the reply names no turn transport. local_talk_transport is a separate text and keeps the
// "lan" from the reply.
TEST(LocalTalk, FlagsAndTextsFromHilExtra) {
    const DeviceState s = hil(R"({"extra":{"task_image_waiting":true,"local_talk_lan_ws":true,
        "local_talk_lan_ready":true,"local_talk_seq":3,"local_talk_role":"mentor","role_display_name":"Mentor",
        "local_talk_transport":"lan","local_talk_host_state":"idle"}})");
    EXPECT_TRUE(s.task_image_waiting);
    EXPECT_TRUE(s.local_talk_lan_ws);
    EXPECT_TRUE(s.local_talk_lan_ready);
    EXPECT_EQ(s.local_talk_seq, 3u);
    EXPECT_EQ(s.local_talk_turn_transport, "usb");
    EXPECT_EQ(s.local_talk_role, "mentor");
    EXPECT_EQ(s.role_display_name, "Mentor");
    EXPECT_EQ(s.local_talk_transport, "lan");
    EXPECT_EQ(s.local_talk_host_state, "idle");
}

// The slot status is rebuilt from the reply, and some of it is mirrored into the state's own
// members. Texts missing from the reply keep their old value there, but other_valid does not:
// without the key it turns false.
TEST(OtaSlots, Replies) {
    DeviceState before = device_state_default();
    before.running_partition = "ota_0";
    before.other_label = "keep";
    before.other_valid = true;

    DeviceState s = before;
    apply_ota_slots(s, json(R"({"ok":false})"));
    ASSERT_TRUE(s.ota_slots.has_value());
    EXPECT_FALSE(s.ota_slots->ok);
    EXPECT_EQ(s.ota_slots->pull_state, "idle");
    EXPECT_EQ(s.running_partition, "ota_0");
    EXPECT_EQ(s.other_label, "keep");
    EXPECT_FALSE(s.other_valid);

    s = before;
    // A reply that is not an object still creates a slot status with the defaults, and there ok is
    // true. Only an explicit false, as in the reply above, was seen to clear it.
    apply_ota_slots(s, json("[1,2]"));
    ASSERT_TRUE(s.ota_slots.has_value());
    EXPECT_TRUE(s.ota_slots->ok);
    EXPECT_EQ(s.ota_slots->pull_state, "idle");
    EXPECT_FALSE(s.other_valid);

    s = before;
    apply_ota_slots(s, json(R"({"running_partition":"ota_1","running_variant":"parlo-clock",
        "running_version":"2.5","other_partition":"ota_0","other_valid":true,"other_label":"2.4",
        "other_version":"2.4","ota_base_url":"http://10.0.0.2/fw","is_ap":true,"pull_state":"pulling",
        "pull_progress":42.7,"pull_received_kb":100,"pull_total_kb":1500,"pull_target":"ota_0","pull_error":"",
        "catalog":[{"variant":"parlo-clock","title":"Parlo","path":"/a.bin"},7,{"title":"t"}]})"));
    // Refers into s, so it must not be used once s is assigned again further down.
    const OtaSlotStatus& o = *s.ota_slots;
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.running_variant, "parlo-clock");
    EXPECT_EQ(o.pull_progress, 42);
    EXPECT_EQ(o.pull_total_kb, 1500u);
    EXPECT_TRUE(o.is_ap);
    ASSERT_EQ(o.catalog.size(), 3u);
    EXPECT_EQ(o.catalog[0], (OtaCatalogEntry{"parlo-clock", "Parlo", "/a.bin"}));
    // An entry that is not an object becomes a blank one and is not dropped, so the third entry
    // stays at index 2.
    EXPECT_EQ(o.catalog[1], OtaCatalogEntry{});
    EXPECT_EQ(o.catalog[2].title, "t");
    EXPECT_EQ(s.running_partition, "ota_1");
    EXPECT_EQ(s.other_partition, "ota_0");
    EXPECT_EQ(s.other_label, "2.4");
    EXPECT_EQ(s.ota_base_url, "http://10.0.0.2/fw");
    EXPECT_TRUE(s.other_valid);
    EXPECT_FALSE(s.is_ap);  // the state's own flag is not mirrored

    std::string big = R"({"catalog":[)";
    // Puts a comma before every entry but the first, giving 500 empty objects, more than the
    // catalog limit the test expects to be applied.
    for (int i = 0; i < 500; ++i) big += i ? ",{}" : "{}";
    big += "]}";
    s = before;
    apply_ota_slots(s, json(big));
    EXPECT_EQ(s.ota_slots->catalog.size(), kMaxOtaCatalogEntries);
}

// This reply is a fallback source: it supplies what the state lacks and never replaces a known
// value. The address and partition come from the top level, the network name and OTA address from
// config.
TEST(StatusReply, FillsOnlyEmptyMembers) {
    const auto reply = json(R"({"mac":" AA:BB ","running_partition":"ota_1",
        "config":{"wifi_ssid":"new","ota_base_url":"http://u"}})");

    DeviceState empty = device_state_default();
    apply_status_reply(empty, reply);
    EXPECT_EQ(empty.device_mac, "aa:bb");
    EXPECT_EQ(empty.running_partition, "ota_1");
    EXPECT_EQ(empty.wifi_ssid, "new");
    EXPECT_EQ(empty.ota_base_url, "http://u");

    DeviceState set = device_state_default();
    set.device_mac = "11:22";
    set.running_partition = "ota_0";
    set.wifi_ssid = "home";
    set.ota_base_url = "http://old";
    // A copy of the filled state, so the comparison covers the whole state and not just the four
    // members the reply could touch.
    const DeviceState before = set;
    apply_status_reply(set, reply);
    EXPECT_EQ(set, before);

    DeviceState untouched = device_state_default();
    // Wrongly typed members are ignored even though the state's members are empty and could be
    // filled.
    apply_status_reply(untouched, json(R"({"config":"x","mac":7})"));
    EXPECT_EQ(untouched, device_state_default());
}

TEST(StateReplyText, BoundedStrictParse) {
    EXPECT_TRUE(parse_state_reply_text(R"({"a":1})").ok());
    EXPECT_FALSE(parse_state_reply_text(R"({"a":1,"a":2})").ok());
    EXPECT_FALSE(parse_state_reply_text("{").ok());
    // The two quotes push the text two bytes past the limit. It is otherwise valid JSON, so the
    // refusal can only come from its size, as the error text confirms.
    const std::string big = "\"" + std::string(kMaxStateReplyBytes, 'x') + "\"";
    auto r = parse_state_reply_text(big);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "state reply exceeds the size limit");
}

}  // namespace
}  // namespace vantrel::transport
