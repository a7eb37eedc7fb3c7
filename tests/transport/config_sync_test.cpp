// Reading the clock's configuration replies, merging them with the desktop's
// copy, and pushing it back, against the clock simulator (USB and LAN faces).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "settings/device_config.hpp"
#include "support/config_clock_rig.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "transport/ops/persona/config_sync.hpp"

namespace vantrel::transport {
namespace {

using settings::DeviceConfigV1;
using testing::ConfigClockRig;
using util::Json;

// Follows a configuration from the clock's reply to the desktop's record and back to the clock.
// parse_device_config_response accepts or rejects a reply and fills gaps with defaults;
// merge_device_config_reply then decides, member by member, whether the clock or the desktop wins.
// The push tests send a record through both faces of the simulator and check the limits, the
// fallback from USB to HTTP and what counts as confirmation. ConfigClockRig gives both faces one
// model, whose mcp_log shows what arrived over USB.
TEST(DeviceConfigResponse, Readings) {
    struct Case {
        const char* reply;
        const char* error_prefix;  // empty: accepted
    };
    // The configuration may sit under "config", under "device_config" or at the top level. A known
    // section or the exact schema name is enough to recognise it, while "ok" or another schema
    // name is not. Once recognised, wrong types fail in the reader, with a different error: text
    // in place of the system section, or 1.5 where a whole number belongs.
    const Case cases[] = {
        {R"({"config":"text"})", "Device config response is not a JSON object"},
        {R"({"device_config":[1]})", "Device config response is not a JSON object"},
        {R"({"ok":true})", "Response missing vantrel.device.config.v1 fields"},
        {R"({"schema":"device_config_v1"})", "Response missing vantrel.device.config.v1 fields"},
        {R"({"schema":"vantrel.device.config.v1"})", ""},
        {R"({"config":{"audio":{}}})", ""},
        {R"({"device_config":{"display":{}}})", ""},
        {R"({"system":"bright"})", "Invalid DeviceConfigV1 JSON: "},
        {R"({"config":{"audio":{"volume_pct":1.5}}})", "Invalid DeviceConfigV1 JSON: "},
    };
    for (const auto& k : cases) {
        auto r = parse_device_config_response(Json::parse(k.reply));
        // error_prefix is a plain pointer, so emptiness is tested on its first character.
        if (*k.error_prefix == '\0') {
            EXPECT_TRUE(r.ok()) << k.reply << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r.ok()) << k.reply;
            // Only the start is compared, because the reader's own explanation follows the
            // "Invalid DeviceConfigV1 JSON: " prefix.
            EXPECT_EQ(r.error().text().rfind(k.error_prefix, 0), 0u) << k.reply << ": " << r.error().text();
        }
    }
}

TEST(DeviceConfigResponse, OlderFirmwareMemberNames) {
    auto r = parse_device_config_response(Json::parse(R"({
        "fw_variant": "parlo-clock-with-a-very-long-variant-name-beyond-limits", "device_id": "a4cf120b9e01",
        "display": {"brightness_pct": 250, "time_24h": false, "tz_offset_min": -300},
        "persona": {"avatar_id": "nova", "avatar_name": "Nova"},
        "audio": {"volume": 150, "play_signature_on_complete": false, "tts_enabled": false}})"));
    // This reply has neither a wrapper nor a schema; its sections alone identify it as a
    // configuration.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->device.fw_id, "parlo-clock-with-a-very-long-var");  // 32 bytes after normalising
    EXPECT_EQ(r->device.device_id, "A4CF120B9E01");
    // 250 is limited to 100 and the reply is still accepted, as with the volume of 150 below.
    // Out-of-range numbers are corrected, whereas wrong types are refused.
    EXPECT_EQ(r->system.brightness_pct, 100);
    EXPECT_FALSE(r->system.time_24h);
    EXPECT_EQ(r->system.tz_offset_min, -300);
    EXPECT_EQ(r->persona.custom_name, "");  // a built-in name is no pet name
    EXPECT_EQ(r->audio.volume_pct, 100);
    EXPECT_FALSE(r->audio.play_signature_on_done);
    // The reply does not name this flag under its new or its old name; tts_enabled being false is
    // what switches it off.
    EXPECT_FALSE(r->audio.play_poetic_voice_on_done);

    // The main members win over the old names.
    r = parse_device_config_response(Json::parse(R"({
        "system": {"brightness_pct": 20}, "display": {"brightness_pct": 90},
        "persona": {"custom_name": "Pip", "avatar_name": "Other"}, "audio": {"volume_pct": 30, "volume": 90}})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->system.brightness_pct, 20);
    EXPECT_EQ(r->persona.custom_name, "Pip");
    EXPECT_EQ(r->audio.volume_pct, 30);
}

TEST(DeviceConfigMerge, DesktopSideAudioMembersSurvive) {
    DeviceConfigV1 local = settings::default_device_config();
    local.audio.tts_voice_id = "desk-voice";
    local.audio.confirm_custom_text = "Look here";
    local.audio.stream_tts = true;
    // Brings the desktop's copy into its normalised form before it is merged.
    local = settings::apply_device_config(local);
    const Json reply = Json::parse(R"({"config":{"audio":{"volume":150}}})");
    auto parsed = parse_device_config_response(reply);
    ASSERT_TRUE(parsed.ok());
    // The merge needs the raw reply as well as the parsed record. Parsing puts a default where a
    // member was missing, so only the raw reply shows whether the clock really reported it. Here
    // it reports the volume alone, so 150, limited to 100, comes from the clock and the voice and
    // text stay the desktop's.
    const DeviceConfigV1 merged = merge_device_config_reply(*parsed, local, reply);
    EXPECT_EQ(merged.audio.volume_pct, 100);
    EXPECT_EQ(merged.audio.tts_voice_id, "desk-voice");
    EXPECT_EQ(merged.audio.confirm_custom_text, "Look here");
    EXPECT_TRUE(merged.audio.stream_tts);
    // Sections the reply lacks come from the readers' defaults, not the desktop.
    EXPECT_EQ(merged.system, parsed->system);

    // Members the clock does report keep the clock's value.
    const Json named = Json::parse(R"({"config":{"audio":{"tts_voice_id":"clock-voice"}}})");
    auto parsed_named = parse_device_config_response(named);
    ASSERT_TRUE(parsed_named.ok());
    // The same local record as above, but now the raw reply names tts_voice_id, so the clock's
    // value replaces "desk-voice".
    EXPECT_EQ(merge_device_config_reply(*parsed_named, local, named).audio.tts_voice_id, "clock-voice");
}

TEST(DeviceConfigMerge, ClockFlagsWinWhenTheyChangedWithoutAMode) {
    DeviceConfigV1 local = settings::default_device_config();
    // The desktop speaks a phrase when done. The reply below has the voice flag off and the
    // signature flag on but no on_done_mode, so the mode has to be worked out from the flags,
    // which gives chime.
    local.audio.on_done_mode = settings::EventSoundMode::phrase;
    local = settings::apply_device_config(local);
    const Json reply = Json::parse(
        R"({"config":{"audio":{"play_poetic_voice_on_done":false,"play_signature_on_done":true,"signature_sound":"crystal_chord"}}})");
    auto parsed = parse_device_config_response(reply);
    ASSERT_TRUE(parsed.ok());
    // Makes sure the flags really differ. If they were equal, the desktop's mode would rightly
    // stay and the next check would be testing the wrong case.
    ASSERT_NE(parsed->audio.play_poetic_voice_on_done, local.audio.play_poetic_voice_on_done);
    EXPECT_EQ(merge_device_config_reply(*parsed, local, reply).audio.on_done_mode, settings::EventSoundMode::chime);
    // Same flags as the desktop: the desktop's mode stays.
    const Json same = Json::parse(R"({"config":{"audio":{"signature_sound":"crystal_chord"}}})");
    auto parsed_same = parse_device_config_response(same);
    ASSERT_TRUE(parsed_same.ok());
    // This reply names neither flag, so nothing says that the clock changed its behaviour and
    // phrase is kept.
    EXPECT_EQ(merge_device_config_reply(*parsed_same, local, same).audio.on_done_mode, settings::EventSoundMode::phrase);
}

TEST(DeviceIdFromMac, TwelveHexDigitsOnly) {
    // Separators are dropped and letters become capitals. Digits after the twelfth are cut off, so
    // the trailing 77 disappears. Five pairs give only ten digits, and the result is then empty,
    // not a shortened id.
    const std::pair<const char*, const char*> cases[] = {
        {"a4:cf:12:0b:9e:01", "A4CF120B9E01"}, {"A4-CF-12-0B-9E-01-77", "A4CF120B9E01"},
        {"a4:cf:12:0b:9e", ""}, {"", ""}, {"zz:yy", ""}};
    for (auto [mac, id] : cases) EXPECT_EQ(device_id_from_mac(mac), id) << mac;
}

TEST(ReadDeviceConfig, ANameGivenTwiceInCustomNamesKeepsTheLaterOne) {
    // The clock's own text: a member given twice anywhere else still fails.
    const std::string reply =
        R"({"schema":"vantrel.device.config.v1","config":{"persona":{"custom_names":{"en":"Old","ja":"Mika","en":"Pip"}}}})";
    // Both routes get the same text, and the mode's name is also the expected value of via.
    for (const char* mode : {"usb", "http"}) {
        ConfigClockRig rig;
        sim::SerialSwitches sw;
        // The reply is handed over as raw text. Building it as a Json value would drop the
        // repeated "en" before the reader ever saw it.
        sw.mcp_ack_payload = reply;
        rig.serial.set_switches(sw);
        // The handler holds the reply by reference, which works because the reply is declared
        // outside the loop and so outlives the rig.
        rig.lan.http.set_handler("GET", "/api/v1/device/config", [&](const sim::LanRequestRecord&, sim::ClockModel&) {
            return sim::LanReply{200, "application/json", reply, {}};
        });
        const DeviceConfigV1 local = settings::apply_device_config(settings::default_device_config());
        auto read = read_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), mode, ""), local);
        ASSERT_TRUE(read.has_value()) << mode;
        EXPECT_EQ(read->via, mode);
        // The extra parentheses keep the commas inside the map from being taken as separate macro
        // arguments.
        EXPECT_EQ(read->merged.persona.custom_names,
                  (std::map<std::string, std::string>{{"en", "Pip"}, {"ja", "Mika"}}))
            << mode;
    }
}

// A record whose payload text is exactly `size` bytes (the device id is the
// one member normalisation leaves unbounded).
DeviceConfigV1 record_with_payload_size(std::size_t size) {
    DeviceConfigV1 c = settings::apply_device_config(settings::default_device_config());
    c.device.device_id = "";
    // The size with an empty id. Each 'Z' then adds exactly one byte, since it needs no JSON
    // escape. The wanted size must not be below this base, or the unsigned subtraction would wrap
    // round.
    const std::size_t base = util::dump_json(build_clock_config_payload(c)).size();
    c.device.device_id.assign(size - base, 'Z');
    // Confirms the sum on the finished payload; were the id altered or escaped, the limit tests
    // would no longer sit on the boundary.
    EXPECT_EQ(util::dump_json(build_clock_config_payload(c)).size(), size);
    return c;
}

TEST(PushDeviceConfig, PayloadLimitIsCheckedBeforeAnyTraffic) {
    ConfigClockRig rig;
    // One byte above the limit. "auto" could use either route, so the two zero counts below show
    // that the size is checked before USB or HTTP is tried.
    auto over = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "auto", ""), record_with_payload_size(16385));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text(), "Device config payload too large: 16385 B (max 16384)");
    EXPECT_EQ(rig.serial.received_lines().size(), 0u);
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);

    // Exactly 16384 bytes is still allowed, and the record goes out in a single POST.
    auto exact = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""), record_with_payload_size(16384));
    ASSERT_TRUE(exact.ok()) << exact.error().text();
    EXPECT_EQ(exact->via, "http");
    EXPECT_EQ(rig.lan.http.count("POST", "/api/v1/device/config"), 1u);
}

TEST(PushDeviceConfig, OverUsbTheClockConfirmsTheRecord) {
    ConfigClockRig rig;
    DeviceConfigV1 record = settings::default_device_config();
    record.audio.volume_pct = 23;
    auto r = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "usb", ""), record);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->config.audio.volume_pct, 23);
    // The lock is taken only after the push has returned, because the push itself makes the
    // simulator work on the same model.
    std::lock_guard lock(rig.lan.model->mutex);
    // Must stop the test here, since back() on an empty log is undefined.
    ASSERT_FALSE(rig.lan.model->mcp_log.empty());
    // Over USB the record travels as a config_set action with the whole payload under "config".
    EXPECT_EQ(rig.lan.model->mcp_log.back()["action"], "config_set");
    EXPECT_EQ(rig.lan.model->mcp_log.back()["config"], build_clock_config_payload(record));
}

TEST(PushDeviceConfig, UsbRefusalIsFinalInModeUsbAndFallsBackInAuto) {
    ConfigClockRig rig;
    {
        // The block releases the mutex before the pushes below, which reach the same model through
        // the simulator.
        std::lock_guard lock(rig.lan.model->mutex);
        rig.lan.model->refused_actions = {"config_set"};
    }
    const DeviceConfigV1 record = settings::default_device_config();
    auto usb = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "usb", ""), record);
    ASSERT_FALSE(usb.ok());
    // The clock's reason follows the prefix usb_hil_error:, so the caller can tell a refusal by
    // the clock from a fault of the connection.
    EXPECT_EQ(usb.error().text(), "usb_hil_error:unsupported_action");
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);

    // The refusal is still in force, so USB fails again, and only the mode makes the difference:
    // "auto" goes on to HTTP and succeeds.
    auto fallback = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "auto", ""), record);
    ASSERT_TRUE(fallback.ok()) << fallback.error().text();
    EXPECT_EQ(fallback->via, "http");
}

TEST(PushDeviceConfig, LanReplies) {
    ConfigClockRig rig;
    DeviceConfigV1 record = settings::default_device_config();
    // The spaces make normalisation visible: the confirmed record below must hold the trimmed name
    // and not the text as it was given.
    record.persona.custom_name = "  Pip  ";

    // A reply that is no configuration confirms the pushed record, normalised.
    auto plain = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""), record);
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(plain->via, "http");
    EXPECT_EQ(plain->config, settings::apply_device_config(record));

    // A refusal in a 2xx reply is a failure, not a success.
    rig.lan.http.set_handler("POST", "/api/v1/device/config", [](const sim::LanRequestRecord&, sim::ClockModel&) {
        return sim::LanReply{200, "application/json", R"({"ok":false,"error":"config_locked"})", {}};
    });
    // The status is 200, so only the body's ok false can reveal the refusal, and its "error" text
    // becomes the error.
    auto refused = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""), record);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "config_locked");
    rig.lan.http.set_handler("POST", "/api/v1/device/config", [](const sim::LanRequestRecord&, sim::ClockModel&) {
        return sim::LanReply{200, "application/json", R"({"ok":false})", {}};
    });
    // With no "error" in the refusal, a fixed text is used, so the message is never empty.
    refused = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""), record);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "http_config_set_failed");

    // No candidate answers: the candidates' error text.
    auto dead = push_device_config(rig.lan.ctx, make_clock_route(rig.lan.dead_base(), "http", ""), record);
    ASSERT_FALSE(dead.ok());
    // Only the start is fixed, because the rest depends on how the connection failed.
    EXPECT_EQ(dead.error().text().rfind("http_err: ", 0), 0u) << dead.error().text();
}

TEST(PushAgentConfig, VolumeIsCappedOnTheWire) {
    ConfigClockRig rig;
    auto lan = push_agent_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""), 130, true);
    ASSERT_TRUE(lan.ok()) << lan.error().text();
    // The detail repeats the volume that was asked for, 130, although 100 is what goes out, as the
    // body checked below shows.
    EXPECT_EQ(lan->detail, "音量=130%, 静音=true");
    const auto posts = rig.lan.http.requests();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().path, "/api/v1/agent/config");
    // Both sides are parsed, so the order of members and the spacing do not matter.
    EXPECT_EQ(Json::parse(posts.front().body), Json::parse(R"({"mute":true,"volume":100})"));

    // USB must apply the same cap. The route changes only the envelope, a set_config action in
    // place of a POST.
    auto usb = push_agent_config(rig.lan.ctx, make_clock_route(rig.lan.base(), "usb", ""), 130, false);
    ASSERT_TRUE(usb.ok()) << usb.error().text();
    std::lock_guard lock(rig.lan.model->mutex);
    EXPECT_EQ(rig.lan.model->mcp_log.back(), Json::parse(R"({"action":"set_config","mute":false,"volume":100})"));
}

}  // namespace
}  // namespace vantrel::transport
