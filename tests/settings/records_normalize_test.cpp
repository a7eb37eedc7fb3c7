/*
 * Feeds raw texts and half-filled records to the device settings normalisers and checks what comes
 * out. The first two tests call the text converters directly, from text to enum and back. The
 * table test starts each case from a fresh base() record, lets the case spoil a few fields, and
 * passes the record through apply_device_config. It then checks those fields and runs the
 * normaliser a second time on its own result. Cases share no state, so their order does not
 * matter.
 */
#include <functional>

#include <gtest/gtest.h>

#include "settings/device_config.hpp"

namespace vantrel::settings {
namespace {

// The converters differ in argument and return types, so std::function and the small lambdas give
// them one shape that a single loop can drive. Text a converter does not know gives a default, not
// an error, so the rows mix accepted spellings with rejected ones.
TEST(DeviceConfigNormalizers, SingleValues) {
    struct Case {
        std::function<std::string(std::string_view)> fn;
        const char* input;
        const char* expected;
    };
    // The edge converters, text to enum and back.
    auto done = [](std::string_view t) {
        // The second argument is the fallback for blank and unlisted text. With phrase here, both
        // "whatever" and "" come back as "phrase", while "smart" comes back as itself.
        return std::string(event_sound_mode_text(event_sound_mode_of(t, EventSoundMode::phrase)));
    };
    // Going back to text shows which value an alias was folded into: "mech" comes back as
    // "mechanical" and "VC" as "cloned".
    auto sound = [](std::string_view t) { return std::string(sound_mode_text(sound_mode_of(t))); };
    auto engine = [](std::string_view t) { return std::string(voice_engine_text(voice_engine_of(t))); };
    // This one trims but does not fold case: " broadcast " is accepted, while "Interactive" with a
    // capital becomes none. The text of none is empty, so a refused spelling and a blank look the
    // same here.
    auto partner = [](std::string_view t) { return std::string(partner_mode_text(partner_mode_of(t))); };
    // Voice ids are trimmed, lowercased, given underscores for hyphens and prefixed, so
    // "deep-male" ends as "builtin:deep_male". The space after the prefix in " BUILTIN: Clear_Male
    // " goes too. An unknown name is replaced by warm_female, even when it carries the prefix.
    const Case cases[] = {
        {normalize_builtin_voice_id, "deep-male", "builtin:deep_male"},
        {normalize_builtin_voice_id, " BUILTIN: Clear_Male ", "builtin:clear_male"},
        {normalize_builtin_voice_id, "BUILTIN:somebody", "builtin:warm_female"},
        {normalize_builtin_voice_id, "auto", "builtin:warm_female"},
        {normalize_builtin_voice_id, "", "builtin:warm_female"},
        {normalize_builtin_voice_id, "bright-female", "builtin:bright_female"},
        {normalize_chime_name, "Radar_Ping", "radar_ping"},
        {normalize_chime_name, " cyber_ack", "cyber_ack"},
        {normalize_chime_name, "gong", "double_beep"},
        {done, "TTS", "content"},
        {done, "signature", "chime"},
        {done, "silent", "off"},
        {done, " Poetic ", "phrase"},
        {done, "smart", "smart"},
        {done, "whatever", "phrase"},
        {done, "", "phrase"},
        {sound, "mech", "mechanical"},
        {sound, "Chime", "mechanical"},
        {sound, "VC", "cloned"},
        {sound, "", "human"},
        {engine, " Vantrel_Cloud ", "cloud"},
        {engine, "local", "system"},
        {partner, " broadcast ", "broadcast"},
        {partner, "Interactive", ""},
        {partner, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.input), c.expected) << c.input;

    // This check is looser than the normaliser in one way and stricter in another. Blank, "auto"
    // and whatever follows the prefix count as built in, even "builtin:anything", but the hyphen
    // spelling "deep-male" does not, although normalize_builtin_voice_id accepts it.
    const std::pair<const char*, bool> builtin[] = {
        {"", true},          {"auto", true},   {" AUTO ", true},     {"builtin:anything", true}, {"warm_female", true},
        {"Deep_Male", true}, {"Samantha", false}, {"deep-male", false},
    };
    for (const auto& [text, expected] : builtin) EXPECT_EQ(is_builtin_voice_id(text), expected) << text;
}

// Every value's own text reads back as that value; blank texts of the derived
// members read as none.
TEST(DeviceConfigNormalizers, ModeTextsReadBack) {
    // The lists are written by hand, so a new enumerator has to be added here before its text is
    // covered.
    for (auto m : {SoundMode::human, SoundMode::mechanical, SoundMode::cloned})
        EXPECT_EQ(sound_mode_of(sound_mode_text(m)), m);
    for (auto e : {VoiceEngine::system, VoiceEngine::cloud}) EXPECT_EQ(voice_engine_of(voice_engine_text(e)), e);
    // Two fallbacks are tried so that an unrecognised text cannot pass by luck. If the text of off
    // were unknown, a fallback of off would still match, but a fallback of smart would not.
    for (auto m : {EventSoundMode::off, EventSoundMode::chime, EventSoundMode::phrase, EventSoundMode::content,
                   EventSoundMode::smart})
        for (auto fallback : {EventSoundMode::off, EventSoundMode::smart})
            EXPECT_EQ(event_sound_mode_of(event_sound_mode_text(m), fallback), m);
    for (auto p : {PartnerMode::none, PartnerMode::broadcast, PartnerMode::interactive})
        EXPECT_EQ(partner_mode_of(partner_mode_text(p)), p);
    // The member readers keep "not set" apart from a value: blank gives nullopt, which
    // apply_device_config can later fill from other fields. The plain sound_mode_of turns the same
    // blank into human at once.
    EXPECT_EQ(detail::sound_mode_member_of(" \t "), std::nullopt);
    EXPECT_EQ(detail::voice_engine_member_of(""), std::nullopt);
    EXPECT_EQ(detail::done_mode_member_of(" "), std::nullopt);
    // Text that is present but unlisted is not read as none. It takes the fallback of its own
    // event, so the same "loud" gives content for confirm and chime for notify.
    EXPECT_EQ(detail::confirm_mode_member_of("loud"), EventSoundMode::content);
    EXPECT_EQ(detail::notify_mode_member_of("loud"), EventSoundMode::chime);
    // Writing mirrors reading: none becomes the empty text, which reads back as none.
    EXPECT_EQ(detail::event_mode_member_text(std::nullopt), "");
}

// The callback answers 0 whatever it is asked, so the part of the defaults that depends on it is
// the same on each run.
DeviceConfigV1 base() { return default_device_config([](std::int64_t) { return std::optional<long>(0); }); }

// A case sets just the fields it is about and leaves the rest at their base() values, and some
// results depend on those. "blank done, phrase without signature", for one, leaves
// play_poetic_voice_on_done alone and expects phrase, so a changed default can break cases that do
// not mention it.
TEST(DeviceConfigNormalizers, ApplyTable) {
    struct Case {
        const char* name;
        // The generic lambdas in the table get their parameter type from these two signatures: set
        // may edit the record, check sees it as const.
        std::function<void(DeviceConfigV1&)> set;
        std::function<void(const DeviceConfigV1&)> check;
    };
    // Blank texts take a default and long ones are cut. A device id loses its separators, is
    // uppercased and is cut to 12 characters: "AA-BB-CC-DD-EE-FF-11" has 14 digits and loses the
    // last two. A short id stays short and is not padded.
    const Case cases[] = {
        {"schema", [](auto& c) { c.schema = "old"; }, [](const auto& c) { EXPECT_EQ(c.schema, "vantrel.device.config.v1"); }},
        {"blank sku", [](auto& c) { c.device.sku = "  "; }, [](const auto& c) { EXPECT_EQ(c.device.sku, "ORB-4"); }},
        {"long sku", [](auto& c) { c.device.sku = std::string(30, 'S'); },
         [](const auto& c) { EXPECT_EQ(c.device.sku, std::string(24, 'S')); }},
        {"blank firmware", [](auto& c) { c.device.fw_id = ""; c.device.fw_version = " "; },
         [](const auto& c) { EXPECT_EQ(c.device.fw_id, "tabberly"); EXPECT_EQ(c.device.fw_version, "2.4.0"); }},
        {"mac id", [](auto& c) { c.device.device_id = "a4:cf:12:0b:9e:01"; },
         [](const auto& c) { EXPECT_EQ(c.device.device_id, "A4CF120B9E01"); }},
        {"long id", [](auto& c) { c.device.device_id = "AA-BB-CC-DD-EE-FF-11"; },
         [](const auto& c) { EXPECT_EQ(c.device.device_id, "AABBCCDDEEFF"); }},
        {"short id", [](auto& c) { c.device.device_id = " ab12 "; },
         [](const auto& c) { EXPECT_EQ(c.device.device_id, "AB12"); }},
        {"ranges low", [](auto& c) {
             // A number out of range moves to the nearest bound and not back to its default: 0
             // becomes 5, -1000 becomes -720 and 10 becomes 40.
             c.system.brightness_pct = 0; c.system.tz_offset_min = -1000; c.audio.custom_signature_tempo_ms = 10; },
         [](const auto& c) {
             EXPECT_EQ(c.system.brightness_pct, 5); EXPECT_EQ(c.system.tz_offset_min, -720);
             EXPECT_EQ(c.audio.custom_signature_tempo_ms, 40); }},
        {"ranges high", [](auto& c) {
             // The upper bounds work the same way, and 101 for the volume is just one step past
             // its limit.
             c.system.brightness_pct = 255; c.system.tz_offset_min = 900; c.audio.volume_pct = 101;
             c.audio.custom_signature_tempo_ms = 9999; },
         [](const auto& c) {
             EXPECT_EQ(c.system.brightness_pct, 100); EXPECT_EQ(c.system.tz_offset_min, 840);
             EXPECT_EQ(c.audio.volume_pct, 100); EXPECT_EQ(c.audio.custom_signature_tempo_ms, 500); }},
        {"ui language", [](auto& c) { c.system.ui_lang = "ja_JP.UTF-8"; }, [](const auto& c) { EXPECT_EQ(c.system.ui_lang, "ja"); }},
        {"notes", [](auto& c) { c.audio.custom_signature_notes = {0, 50, 5000}; },
         [](const auto& c) { EXPECT_EQ(c.audio.custom_signature_notes, (std::vector<std::uint16_t>{0, 130, 4000})); }},
        {"many notes", [](auto& c) { c.audio.custom_signature_notes.assign(20, 440); },
         [](const auto& c) { EXPECT_EQ(c.audio.custom_signature_notes.size(), 16u); }},
        {"no notes", [](auto& c) { c.audio.custom_signature_notes.clear(); },
         [](const auto& c) { EXPECT_EQ(c.audio.custom_signature_notes, (std::vector<std::uint16_t>{523, 659, 784, 988})); }},
        {"knob", [](auto& c) { c.controls.knob_mode = " Volume "; }, [](const auto& c) { EXPECT_EQ(c.controls.knob_mode, "volume"); }},
        {"knob hyphen", [](auto& c) { c.controls.knob_mode = "scroll-content"; },
         [](const auto& c) { EXPECT_EQ(c.controls.knob_mode, "auto"); }},
        {"avatar", [](auto& c) { c.persona.avatar_id = "Pixel_Duck"; }, [](const auto& c) { EXPECT_EQ(c.persona.avatar_id, "duck"); }},
        {"custom names", [](auto& c) { c.persona.custom_names = {{"zh_TW", "貓"}, {"EN", "Cat"}, {"pt", "Gato"}, {"ja", "  "}}; },
         [](const auto& c) {
             // Keys are normalised before they are stored, so "zh_TW" becomes "zh-TW" and "EN"
             // becomes "en". "pt" is dropped for its language, "ja" because its name is blank.
             EXPECT_EQ(c.persona.custom_names, (std::map<std::string, std::string>{{"en", "Cat"}, {"zh-TW", "貓"}})); }},
        {"custom name cut", [](auto& c) { c.persona.custom_name = std::string(60, 'n'); },
         [](const auto& c) { EXPECT_EQ(c.persona.custom_name, std::string(47, 'n')); }},
        {"voice lang auto", [](auto& c) { c.audio.voice_lang = "AUTO"; }, [](const auto& c) { EXPECT_EQ(c.audio.voice_lang, "follow_ui"); }},
        {"voice lang", [](auto& c) { c.audio.voice_lang = "ja_JP"; }, [](const auto& c) { EXPECT_EQ(c.audio.voice_lang, "ja"); }},
        {"partner case", [](auto& c) { c.audio.partner_mode = settings::partner_mode_of("Broadcast"); }, [](const auto& c) { EXPECT_EQ(c.audio.partner_mode, settings::PartnerMode::none); }},
        {"partner", [](auto& c) { c.audio.partner_mode = settings::partner_mode_of(" broadcast "); },
         [](const auto& c) { EXPECT_EQ(c.audio.partner_mode, settings::PartnerMode::broadcast); }},
        {"signature", [](auto& c) { c.audio.signature_sound = " Zen_Bowl"; c.audio.custom_signature_timbre = "harp"; },
         [](const auto& c) { EXPECT_EQ(c.audio.signature_sound, "zen_bowl"); EXPECT_EQ(c.audio.custom_signature_timbre, "bell"); }},
        {"system voice", [](auto& c) { c.audio.system_voice_name = " Builtin:Deep-Male "; },
         [](const auto& c) { EXPECT_EQ(c.audio.system_voice_name, "builtin:deep_male"); }},
        {"mac voice", [](auto& c) { c.audio.system_voice_name = "Samantha"; },
         [](const auto& c) { EXPECT_EQ(c.audio.system_voice_name, "Samantha"); }},
        {"blank system voice", [](auto& c) { c.audio.system_voice_name = ""; },
         [](const auto& c) { EXPECT_EQ(c.audio.system_voice_name, "builtin:warm_female"); }},
        {"auto cloud ids", [](auto& c) { c.audio.tts_voice_id = "AUTO"; c.audio.tts_provider_id = " auto "; },
         [](const auto& c) { EXPECT_EQ(c.audio.tts_voice_id, ""); EXPECT_EQ(c.audio.tts_provider_id, ""); }},
        {"cloned voice", [](auto& c) { c.audio.tts_voice_id = "vc_1234"; c.audio.sound_mode = std::nullopt; c.audio.voice_engine = std::nullopt; },
         [](const auto& c) { EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::cloned); EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::cloud); }},
        {"capital prefix", [](auto& c) { c.audio.tts_voice_id = "VC_1234"; c.audio.sound_mode = std::nullopt; c.audio.voice_engine = std::nullopt; },
         [](const auto& c) { EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::human); EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::cloud); }},
        {"short voice id", [](auto& c) { c.audio.tts_voice_id = "v1"; c.audio.sound_mode = std::nullopt; c.audio.play_poetic_voice_on_done = false; },
         [](const auto& c) { EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::human); }},
        {"derived mechanical", [](auto& c) {
             // With sound_mode and voice_engine both unset, the result has to come from the other
             // fields. A chime with no spoken phrase gives mechanical and system, while a "vc_"
             // voice id in the case above gives cloned and cloud.
             c.audio.sound_mode = std::nullopt; c.audio.voice_engine = std::nullopt; c.audio.on_done_mode = settings::EventSoundMode::chime;
             c.audio.play_poetic_voice_on_done = false; },
         [](const auto& c) {
             EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::mechanical); EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::system);
             EXPECT_TRUE(c.audio.play_signature_on_done); EXPECT_FALSE(c.audio.play_poetic_voice_on_done); }},
        {"blank done, no signature", [](auto& c) {
             // play_signature_on_done alone would point to a chime, but signature_sound is "none"
             // and leaves nothing to play, so the mode becomes off.
             c.audio.on_done_mode = std::nullopt; c.audio.play_poetic_voice_on_done = false; c.audio.play_signature_on_done = true;
             c.audio.signature_sound = "none"; },
         [](const auto& c) {
             // The flags are outputs as well as inputs: play_signature_on_done goes in true and is
             // rewritten to false to agree with the derived mode.
             EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::off); EXPECT_FALSE(c.audio.play_signature_on_done);
             EXPECT_FALSE(c.audio.play_poetic_voice_on_done); }},
        {"blank done, chime", [](auto& c) { c.audio.on_done_mode = settings::detail::done_mode_member_of(" "); c.audio.play_poetic_voice_on_done = false; },
         [](const auto& c) { EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::chime); EXPECT_TRUE(c.audio.play_signature_on_done); }},
        {"blank done, phrase without signature", [](auto& c) {
             c.audio.on_done_mode = std::nullopt; c.audio.play_signature_on_done = false; },
         [](const auto& c) {
             // The cleared signature flag is carried into chime_before_voice. In phrase mode that
             // field decides whether the signature plays, as "phrase without chime" shows, so the
             // user's choice is not lost.
             EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::phrase); EXPECT_FALSE(c.audio.chime_before_voice);
             EXPECT_FALSE(c.audio.play_signature_on_done); EXPECT_TRUE(c.audio.play_poetic_voice_on_done); }},
        {"done modes", [](auto& c) { c.audio.on_done_mode = settings::detail::done_mode_member_of("TTS"); c.audio.on_confirm_mode = std::nullopt; c.audio.on_notify_mode = settings::detail::notify_mode_member_of("bogus"); },
         [](const auto& c) {
             EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::content); EXPECT_EQ(c.audio.on_confirm_mode, settings::EventSoundMode::content);
             EXPECT_EQ(c.audio.on_notify_mode, settings::EventSoundMode::chime); EXPECT_TRUE(c.audio.play_signature_on_done);
             // The poetic flag is true just for phrase mode with a voice that can speak it.
             // Content and smart clear it, and so does a mechanical sound mode even when the mode
             // is phrase.
             EXPECT_FALSE(c.audio.play_poetic_voice_on_done); }},
        {"unlisted done mode", [](auto& c) { c.audio.on_done_mode = settings::detail::done_mode_member_of("yodel"); },
         [](const auto& c) { EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::phrase); }},
        {"mechanical phrase", [](auto& c) { c.audio.sound_mode = settings::SoundMode::mechanical; c.audio.on_done_mode = settings::EventSoundMode::phrase; },
         [](const auto& c) { EXPECT_FALSE(c.audio.play_poetic_voice_on_done); EXPECT_TRUE(c.audio.play_signature_on_done); }},
        {"phrase without chime", [](auto& c) { c.audio.on_done_mode = settings::EventSoundMode::phrase; c.audio.chime_before_voice = false; },
         [](const auto& c) { EXPECT_FALSE(c.audio.play_signature_on_done); EXPECT_TRUE(c.audio.play_poetic_voice_on_done); }},
        {"smart without chime", [](auto& c) { c.audio.on_done_mode = settings::EventSoundMode::smart; c.audio.chime_before_voice = false; },
         [](const auto& c) { EXPECT_FALSE(c.audio.play_signature_on_done); EXPECT_FALSE(c.audio.play_poetic_voice_on_done); }},
        {"alert", [](auto& c) { c.audio.confirm_alert_sound = "Radar_Ping"; },
         [](const auto& c) { EXPECT_EQ(c.audio.confirm_alert_sound, "radar_ping"); }},
        {"text limits", [](auto& c) {
             // The inputs are longer than the limits by different amounts and end at 256, 160, 128
             // and 64. They are plain ASCII, so bytes and characters are the same number here.
             c.audio.poetic_custom_text = std::string(300, 'p'); c.audio.sfx_prompt = std::string(300, 's');
             c.audio.confirm_custom_text = std::string(200, 'c'); c.audio.notify_custom_text = " hi ";
             c.audio.tts_voice_id = std::string(130, 'v'); c.audio.tts_provider_id = std::string(70, 'p'); },
         [](const auto& c) {
             EXPECT_EQ(c.audio.poetic_custom_text.size(), 256u); EXPECT_EQ(c.audio.sfx_prompt.size(), 256u);
             EXPECT_EQ(c.audio.confirm_custom_text.size(), 160u); EXPECT_EQ(c.audio.notify_custom_text, "hi");
             EXPECT_EQ(c.audio.tts_voice_id.size(), 128u); EXPECT_EQ(c.audio.tts_provider_id.size(), 64u); }},
        {"untouched", [](auto& c) {
             // These members have no rule, so odd values must pass through: "x" is kept as
             // updated_at although it is no date.
             c.audio.muted = true; c.audio.stream_tts = true; c.audio.partner_important_only = false;
             c.sync_via = "usb"; c.updated_at = "x"; c.custom_voice_bytes = 9; },
         [](const auto& c) {
             EXPECT_TRUE(c.audio.muted); EXPECT_TRUE(c.audio.stream_tts); EXPECT_FALSE(c.audio.partner_important_only);
             EXPECT_EQ(c.sync_via, "usb"); EXPECT_EQ(c.updated_at, "x"); EXPECT_EQ(c.custom_voice_bytes, 9u); }},
    };
    for (const auto& c : cases) {
        // A failure inside a check lambda points at its row in the table; the trace adds the case
        // name, also for the second pass below.
        SCOPED_TRACE(c.name);
        DeviceConfigV1 config = base();
        c.set(config);
        const DeviceConfigV1 once = apply_device_config(config);
        c.check(once);
        // The second pass meets members that the first one filled in, and has to take them as
        // given. After "blank done, no signature" it sees off with both flags false and must
        // derive the same again.
        EXPECT_EQ(apply_device_config(once), once);  // normalising again changes nothing
    }
}

}  // namespace
}  // namespace vantrel::settings
