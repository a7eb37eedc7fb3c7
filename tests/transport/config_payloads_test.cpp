// The objects the clock firmware reads when its configuration or persona is set.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings/device_config.hpp"
#include "transport/ops/persona/config_payloads.hpp"

namespace vantrel::transport {
namespace {

using settings::DeviceConfigV1;
using util::Json;

// Pins down the JSON that the clock firmware receives for its configuration and for setting a
// persona. Most tests take base_record, the defaults with English and an offset of -210 minutes,
// change a few members, build the payload and look at single members or at the dumped text. They
// cover member order, old member names sent beside the new ones, members held back, and values
// worked out from others, such as the speech flag and the display name.
DeviceConfigV1 base_record() {
    DeviceConfigV1 c = settings::default_device_config();
    c.system.ui_lang = "en";
    c.system.tz_offset_min = -210;
    return c;
}

TEST(ClockConfigPayload, MembersAreInByteOrderAtEveryLevel) {
    const std::string text = util::dump_json(build_clock_config_payload(base_record()));
    // Top level and the first members of "audio", as the firmware receives them.
    EXPECT_EQ(text.rfind(R"({"audio":{"chime_before_voice":true,"confirm_alert_sound":"double_beep",)", 0), 0u) << text;
    const Json p = Json::parse(text);
    // Starts empty, which sorts before any key. The strict comparison then demands rising order,
    // and after the loop the variable holds the last key.
    std::string previous;
    for (auto it = p.begin(); it != p.end(); ++it) {
        EXPECT_LT(previous, it.key());
        previous = it.key();
    }
    EXPECT_EQ(previous, "system");
    EXPECT_EQ(p.size(), 7u);  // audio, controls, device, display, persona, schema, system
    // 85 and true are the defaults and -210 comes from base_record, so a change of either default
    // has to be made here too.
    EXPECT_NE(text.find(R"("display":{"brightness_pct":85,"time_24h":true,"tz_offset_min":-210})"), std::string::npos);
}

TEST(ClockConfigPayload, OldFirmwareNamesCarryTheSameValues) {
    DeviceConfigV1 c = base_record();
    c.audio.volume_pct = 42;
    c.audio.play_signature_on_done = false;
    c.audio.on_done_mode = settings::EventSoundMode::content;
    c.system.brightness_pct = 33;
    const Json p = build_clock_config_payload(c);
    const Json& a = p["audio"];
    // Old firmware reads the first name and newer firmware the second. Comparing the two with each
    // other catches a change made to only one of them.
    EXPECT_EQ(a["volume"], a["volume_pct"]);
    EXPECT_EQ(a["volume"], 42);
    EXPECT_EQ(a["play_signature_on_complete"], a["play_signature_on_done"]);
    EXPECT_EQ(a["play_voice_on_complete"], a["play_poetic_voice_on_done"]);
    // The display section repeats these three members of the system section, so they must be
    // changed together.
    for (const char* k : {"brightness_pct", "time_24h", "tz_offset_min"}) EXPECT_EQ(p["display"][k], p["system"][k]) << k;
    EXPECT_EQ(p["persona"]["avatar_name"], p["persona"]["custom_name"]);
}

TEST(ClockConfigPayload, DesktopOnlyMembersAreNeverSent) {
    DeviceConfigV1 c = base_record();
    // Each member gets a value of its own, so that its absence cannot come from being empty or
    // left at a default.
    c.imported_chime = "AAAA";
    c.sync_via = "usb";
    c.synced_from_device = true;
    c.updated_at = "2025-03-07T09:05:00";
    c.signature_adpcm_bytes = 10;
    c.custom_voice_bytes = 20;
    const std::string text = util::dump_json(build_clock_config_payload(c));
    // Searching the whole text finds a name at any level of the payload, not just at the top.
    for (const char* k : {"imported_chime", "sync_via", "synced_from_device", "updated_at", "signature_adpcm_bytes",
                          "custom_voice_bytes"})
        EXPECT_EQ(text.find(k), std::string::npos) << k;
}

TEST(ClockConfigPayload, PartnerMembersOnlyWithAPartnerMode) {
    DeviceConfigV1 c = base_record();
    c.audio.partner_mode = settings::PartnerMode::none;
    Json a = build_clock_config_payload(c)["audio"];
    // Without a partner both members are left out entirely, not sent as "none" or false.
    EXPECT_FALSE(a.contains("partner_mode"));
    EXPECT_FALSE(a.contains("partner_important_only"));
    c.audio.partner_mode = settings::PartnerMode::broadcast;
    // The payload is a snapshot of the record, so it has to be built again after the mode changes.
    a = build_clock_config_payload(c)["audio"];
    EXPECT_EQ(a["partner_mode"], "broadcast");
    EXPECT_TRUE(a.contains("partner_important_only"));
}

TEST(ClockConfigPayload, SpeechFlag) {
    struct Case {
        const char* sound_mode;
        const char* partner_mode;
        const char* on_done;
        const char* on_confirm;
        const char* on_notify;
        bool expected;
    };
    // A human voice alone is not enough: with chime, off and chime the flag is false, and a single
    // "content" or "phrase" event turns it on. Mechanical sound stays false even with "content"
    // for all three events, but an interactive partner makes it true. A broadcast partner does not
    // do so when the events only chime.
    const Case cases[] = {
        {"mechanical", "interactive", "chime", "off", "chime", true},
        {"mechanical", "", "content", "content", "content", false},
        {"human", "", "chime", "off", "chime", false},
        {"human", "", "chime", "content", "chime", true},
        {"human", "", "phrase", "off", "off", true},
        {"human", "broadcast", "off", "off", "chime", false},
    };
    for (const auto& k : cases) {
        DeviceConfigV1 c = base_record();
        c.audio.sound_mode = settings::detail::sound_mode_member_of(k.sound_mode);
        c.audio.partner_mode = settings::partner_mode_of(k.partner_mode);
        c.audio.on_done_mode = settings::detail::done_mode_member_of(k.on_done);
        c.audio.on_confirm_mode = settings::detail::confirm_mode_member_of(k.on_confirm);
        c.audio.on_notify_mode = settings::detail::notify_mode_member_of(k.on_notify);
        EXPECT_EQ(build_clock_config_payload(c)["audio"]["tts_enabled"], k.expected)
            << k.sound_mode << "/" << k.partner_mode << "/" << k.on_done << "/" << k.on_confirm << "/" << k.on_notify;
    }
}

TEST(ClockConfigPayload, DisplayNameForTheClockLanguage) {
    struct Case {
        std::optional<std::string> zh_tw_entry;
        std::string custom_name;
        std::string payload_name;
        std::string display_name;
    };
    // The entry for the clock's language wins over custom_name, and both are trimmed: "  Buddy "
    // is sent as "Buddy". With no name at all the payload stays empty, so the clock is not given
    // the built-in name as if the user had chosen it.
    const Case cases[] = {
        {"  小諾諾  ", "Buddy", "小諾諾", "小諾諾"},
        {std::nullopt, "  Buddy ", "Buddy", "Buddy"},
        {std::nullopt, "", "", "星諾"},  // only persona_display_name falls back to the built-in name
    };
    for (const auto& k : cases) {
        DeviceConfigV1 c = base_record();
        c.system.ui_lang = "zh-TW";
        c.persona.avatar_id = "nova";
        c.persona.custom_name = k.custom_name;
        // A missing entry is left out of the map, which is a different case from an empty name
        // stored under the language.
        if (k.zh_tw_entry) c.persona.custom_names["zh-TW"] = *k.zh_tw_entry;
        const Json persona = build_clock_config_payload(c)["persona"];
        EXPECT_EQ(persona["avatar_name"], k.payload_name);
        EXPECT_EQ(persona["custom_name"], k.payload_name);
        EXPECT_EQ(persona_display_name(c), k.display_name);
    }
}

TEST(SetPersonaPayload, AddsTimeUnlessGiven) {
    // Null stands for no members from the caller, so just the action and the two time members
    // remain.
    EXPECT_EQ(util::dump_json(build_set_persona_payload(Json(), 1700000000, -210)),
              R"({"action":"set_persona","tz_offset_min":-210,"unix_ts":1700000000})");
    // A caller's unix_ts of 5 is kept, but its action is overwritten, because this payload must
    // always be a set_persona. The offset was not given and is filled in with 60.
    const Json mine = {{"action", "other"}, {"unix_ts", 5}, {"persona", "nova"}};
    EXPECT_EQ(util::dump_json(build_set_persona_payload(mine, 1700000000, 60)),
              R"({"action":"set_persona","persona":"nova","tz_offset_min":60,"unix_ts":5})");
    // An array has no members to merge, so it is treated like null and the result holds only the
    // three standard members.
    EXPECT_EQ(build_set_persona_payload(Json::array({1, 2}), 7, 0).size(), 3u);
}

}  // namespace
}  // namespace vantrel::transport
