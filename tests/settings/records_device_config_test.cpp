/*
 * Checks the device configuration record from defaults to disk and back: building it, seeding it
 * from the desktop settings, normalising it, writing it as file text and wire JSON, and loading
 * good and bad files. Tests that use the disk create a ScopedHome before they ask for a path.
 * utc8_defaults supplies a common record with a fixed time zone, and the golden texts get the
 * detected language at run time. Loading has three outcomes: a missing or unreadable file gives a
 * seeded record, a readable but unusable one gives plain defaults, and a usable one is normalised
 * and completed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "records_test_home.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "util/fs.hpp"

namespace vantrel::settings {
namespace {

using testing::ScopedHome;

// device_config.json of the defaults at UTC+8; @UI@ stands for the detected
// system language.
const std::string kDefaultsFile = R"golden({
  "schema": "vantrel.device.config.v1",
  "device": {
    "sku": "ORB-4",
    "fw_id": "tabberly",
    "fw_version": "2.4.0",
    "device_id": ""
  },
  "system": {
    "ui_lang": "@UI@",
    "brightness_pct": 85,
    "time_24h": true,
    "tz_offset_min": 480
  },
  "controls": {
    "knob_mode": "auto",
    "knob_invert": false,
    "auto_expand_on_turn": true
  },
  "persona": {
    "avatar_id": "nova",
    "custom_name": "",
    "custom_names": {}
  },
  "audio": {
    "muted": false,
    "volume_pct": 75,
    "signature_sound": "crystal_chord",
    "custom_signature_notes": [
      523,
      659,
      784,
      988
    ],
    "custom_signature_timbre": "bell",
    "custom_signature_tempo_ms": 95,
    "play_signature_on_done": true,
    "play_poetic_voice_on_done": true,
    "voice_lang": "follow_ui",
    "poetic_custom_text": "",
    "sound_mode": "human",
    "voice_engine": "system",
    "system_voice_name": "builtin:warm_female",
    "tts_voice_id": "",
    "tts_provider_id": "",
    "sfx_prompt": "",
    "on_done_mode": "phrase",
    "on_confirm_mode": "content",
    "on_notify_mode": "chime",
    "chime_before_voice": true,
    "stream_tts": false,
    "partner_mode": "",
    "partner_important_only": true,
    "confirm_alert_sound": "double_beep",
    "confirm_custom_text": "",
    "notify_custom_text": ""
  }
}
)golden";
// The same record as kDefaultsFile, but on one line, without a final newline and with the keys
// sorted at each level, so "audio" comes first and "schema" near the end.
const std::string kDefaultsWire = R"golden({"audio":{"chime_before_voice":true,"confirm_alert_sound":"double_beep","confirm_custom_text":"","custom_signature_notes":[523,659,784,988],"custom_signature_tempo_ms":95,"custom_signature_timbre":"bell","muted":false,"notify_custom_text":"","on_confirm_mode":"content","on_done_mode":"phrase","on_notify_mode":"chime","partner_important_only":true,"partner_mode":"","play_poetic_voice_on_done":true,"play_signature_on_done":true,"poetic_custom_text":"","sfx_prompt":"","signature_sound":"crystal_chord","sound_mode":"human","stream_tts":false,"system_voice_name":"builtin:warm_female","tts_provider_id":"","tts_voice_id":"","voice_engine":"system","voice_lang":"follow_ui","volume_pct":75},"controls":{"auto_expand_on_turn":true,"knob_invert":false,"knob_mode":"auto"},"device":{"device_id":"","fw_id":"tabberly","fw_version":"2.4.0","sku":"ORB-4"},"persona":{"avatar_id":"nova","custom_name":"","custom_names":{}},"schema":"vantrel.device.config.v1","system":{"brightness_pct":85,"time_24h":true,"tz_offset_min":480,"ui_lang":"@UI@"}})golden";

// Fills in the normalised clock form of the language, which is what both writers put out. The text
// must contain the placeholder: without it find returns npos and replace throws.
std::string with_ui(std::string text) {
    const auto at = text.find("@UI@");
    return text.replace(at, 4, std::string(normalize_clock_language(detect_system_language())));
}

// The source ignores the moment it is asked about, so daylight saving cannot shift a result. An
// empty optional plays a source that does not know the offset.
util::UtcOffsetSource fixed_offset(std::optional<long> seconds) {
    return [seconds](std::int64_t) { return seconds; };
}

DeviceConfigV1 utc8_defaults() { return default_device_config(fixed_offset(8 * 3600)); }

TEST(DeviceConfigDefaults, TimeZoneOffsets) {
    // Seconds become minutes held within -720 and 840: 15 hours would be 900 and gives 840, -13
    // hours would be -780 and gives -720. -17762 seconds is about -296.03 minutes and gives -296,
    // not -297 as rounding down would. An unknown offset gives 480.
    const std::pair<std::optional<long>, std::int32_t> cases[] = {
        {8 * 3600, 480},   {-5 * 3600, -300},  {5 * 3600 + 45 * 60, 345}, {14 * 3600, 840}, {15 * 3600, 840},
        {-13 * 3600, -720}, {-17762, -296},    {17762, 296},              {0, 0},           {std::nullopt, 480},
    };
    for (const auto& [seconds, minutes] : cases)
        EXPECT_EQ(local_tz_offset_min(fixed_offset(seconds)), minutes) << (seconds ? *seconds : -1);
    // The C library's rules, with a fixed zone.
    const char* old = ::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned. An absent
    // variable is kept apart from an empty one, so that it can be unset again at the end.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", "UTC-5:45", 1);
    // POSIX zone strings count westward, so "UTC-5:45" lies east of UTC and gives +345, and
    // "UTC+5" gives -300.
    EXPECT_EQ(local_tz_offset_min(), 345);
    ::setenv("TZ", "UTC+5", 1);
    EXPECT_EQ(default_device_config().system.tz_offset_min, -300);
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
}

TEST(DeviceConfigDefaults, Record) {
    const auto c = utc8_defaults();
    // This tests presence, not value: an optional holding false or 0 would fail here too.
    EXPECT_FALSE(c.imported_chime || c.sync_via || c.synced_from_device || c.updated_at || c.signature_adpcm_bytes ||
                 c.custom_voice_bytes);
    EXPECT_EQ(c.audio.custom_signature_notes, (std::vector<std::uint16_t>{523, 659, 784, 988}));
    EXPECT_EQ(c.system.ui_lang, detect_system_language());
    EXPECT_EQ(c.system.tz_offset_min, 480);
    // Normalising the defaults changes nothing but the clock language form.
    auto normalized = apply_device_config(c);
    // The detected language may differ from its clock form, so the original is put back before the
    // whole records are compared.
    normalized.system.ui_lang = c.system.ui_lang;
    EXPECT_EQ(normalized, c);

    util::Guarded<DeviceConfigV1> live(c);
    EXPECT_EQ(device_config_snapshot(live), c);
}

TEST(DeviceConfigForms, GoldenTexts) {
    // Needed before the first save, because device_config_path is expected to lie in the data
    // folder of this home.
    ScopedHome home;
    const auto c = utc8_defaults();
    ASSERT_TRUE(save_device_config_file(c));
    const auto path = home.data_dir() / "device_config.json";
    EXPECT_EQ(device_config_path(), path);
    // The record still holds the language as detected, while the expected text has the clock form,
    // so saving normalises before it writes.
    EXPECT_EQ(testing::read_file(path), with_ui(kDefaultsFile));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read and write the file. The mask drops the file type bits that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(util::dump_json(device_config_to_wire_value(c)), with_ui(kDefaultsWire));

    const std::string compact = device_config_to_json_string(c);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    // Unset optional members are left out altogether instead of being written as null.
    EXPECT_EQ(compact.find("null"), std::string::npos);
    EXPECT_NE(compact.find(R"("custom_names":{})"), std::string::npos);
    EXPECT_NE(compact.find(R"("custom_signature_notes":[523,659,784,988])"), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix check. Unlike the
    // wire form, the compact text keeps the order of the record, with schema ahead of device.
    EXPECT_EQ(compact.rfind(R"({"schema":"vantrel.device.config.v1","device":{"sku":"ORB-4",)", 0), 0u);
}

TEST(DeviceConfigForms, OptionalMembersAndNameOrder) {
    auto c = utc8_defaults();
    c.imported_chime = "AAAA";
    c.synced_from_device = false;
    // Zero and the false above are values, not absence, so both must appear in the text.
    c.signature_adpcm_bytes = 0;
    // The names are given out of order on purpose: the map sorts them by key, so the text lists
    // en, zh-CN and zh-TW.
    c.persona.custom_names = {{"zh-TW", "c"}, {"en", "a"}, {"zh-CN", "b"}};
    const std::string compact = device_config_to_json_string(c);
    EXPECT_EQ(compact.rfind(R"({"imported_chime":"AAAA","schema":)", 0), 0u);
    EXPECT_NE(compact.find(R"("custom_names":{"en":"a","zh-CN":"b","zh-TW":"c"})"), std::string::npos);
    EXPECT_NE(compact.find(R"(},"synced_from_device":false,"signature_adpcm_bytes":0})"), std::string::npos);

    const std::string wire = util::dump_json(device_config_to_wire_value(c));
    EXPECT_EQ(wire.rfind(R"({"audio":)", 0), 0u);
    // The wire value drops these six members even when they are set, as three of them are here.
    for (const char* absent : {"imported_chime", "sync_via", "synced_from_device", "updated_at",
                               "signature_adpcm_bytes", "custom_voice_bytes"})
        EXPECT_EQ(wire.find(absent), std::string::npos) << absent;
}

TEST(DeviceConfigSave, WireLimit) {
    ScopedHome home;
    const auto path = device_config_path();
    auto c = utc8_defaults();
    // The default device id is empty and 'Z' needs no escaping, so each letter adds one byte and
    // 16384 - base letters land exactly on the limit.
    const std::size_t base = util::dump_json(device_config_to_wire_value(c)).size();
    // The device id is the one member without a length limit.
    c.device.device_id.assign(16384 - base, 'Z');
    ASSERT_EQ(util::dump_json(device_config_to_wire_value(c)).size(), 16384u);
    ASSERT_TRUE(save_device_config_file(c));
    const std::string saved = testing::read_file(path);

    // One byte more makes 16385, which must be refused and leave the earlier file as it was.
    c.device.device_id += 'Z';
    auto st = save_device_config_file(c);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "DeviceConfigV1 exceeds 16384 bytes limit (16385 B)");
    EXPECT_EQ(testing::read_file(path), saved);

    // Only the wire value counts: a large imported clip is stored.
    auto big = utc8_defaults();
    big.imported_chime = std::string(40000, 'A');
    ASSERT_TRUE(save_device_config_file(big));
    EXPECT_GT(testing::read_file(path).size(), 40000u);
}

TEST(DeviceConfigSave, FolderFailure) {
    ScopedHome home;
    // A plain file stands where the folder should be, so creating the folder fails whatever rights
    // the user running the test has.
    testing::write_file(home.path() / "blocker", "x");
    auto st = save_device_config_file(utc8_defaults(), home.path() / "blocker" / "device_config.json");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("Failed creating " + (home.path() / "blocker").string() + ": ", 0), 0u);
}

TEST(DeviceConfigReaders, Shapes) {
    // A record may also be given as an array, read by position: null for the optional
    // imported_chime, then "x" for schema. Positions left out at the end take their defaults.
    auto r = device_config_from_value(util::Json::parse(R"([null, "x"])"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->imported_chime);
    EXPECT_EQ(r->schema, "x");
    EXPECT_EQ(r->device, default_device_identity());
    EXPECT_EQ(r->audio.sound_mode, std::nullopt);  // derived later by the normalisation
    EXPECT_EQ(r->audio.volume_pct, 75);

    // The record has twelve members, and this array has thirteen elements. The extra one makes the
    // read fail.
    EXPECT_FALSE(device_config_from_value(util::Json::parse("[null,\"x\",{},{},{},{},{},null,null,null,null,null,1]")));
    EXPECT_EQ(device_config_from_value(util::Json("x")).error().text(),
              "invalid type: string \"x\", expected struct DeviceConfigV1");
    // The error names the nested structure that was expected, not the outer record.
    EXPECT_EQ(device_config_from_value(util::Json::parse(R"({"audio": 1})")).error().text(),
              "invalid type: integer `1`, expected struct DeviceAudioConfigV1");

    // A name given twice keeps the later one, from text as from a value; a
    // member of the record given twice still fails.
    auto names = read_device_config_json(R"({"persona": {"custom_names": {"en": "a", "ja": "c", "en": "b"}}})");
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_EQ(names->persona.custom_names, (std::map<std::string, std::string>{{"en", "b"}, {"ja", "c"}}));
    EXPECT_EQ(read_device_config_json(R"({"persona": {"custom_name": "a", "custom_name": "b"}})").error().text(),
              "duplicate field `custom_name`");

    // An unknown member is skipped with all its nested content and does not disturb the one that
    // is known.
    auto audio = device_audio_config_from_value(util::Json::parse(R"({"volume_pct": 40, "extra": [1, {"x": null}]})"));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->volume_pct, 40);
    // These read as empty when absent, even confirm_alert_sound, which the default record sets to
    // "double_beep". The reader leaves that gap for normalisation to fill.
    for (const std::string* s : {&audio->tts_voice_id, &audio->tts_provider_id, &audio->sfx_prompt,
                                 &audio->confirm_alert_sound, &audio->confirm_custom_text, &audio->notify_custom_text})
        EXPECT_EQ(*s, "");
    EXPECT_FALSE(audio->sound_mode);  // the modes derived later read as none
    EXPECT_FALSE(audio->voice_engine);
    EXPECT_FALSE(audio->on_done_mode);
    EXPECT_FALSE(audio->on_confirm_mode);
    EXPECT_FALSE(audio->on_notify_mode);
    EXPECT_EQ(audio->partner_mode, PartnerMode::none);
    EXPECT_EQ(audio->signature_sound, "crystal_chord");
}

TEST(DeviceConfigReaders, VolumeIsCappedBeforeNarrowing) {
    // The cap has to work on the wide value. If the number were first cut to eight bits, 256 would
    // become 0 and 300 would become 44 instead of 100. The last entry is the largest unsigned
    // 64-bit number.
    const std::pair<const char*, int> cases[] = {
        {"0", 0}, {"100", 100}, {"101", 100}, {"255", 100}, {"256", 100}, {"300", 100}, {"18446744073709551615", 100},
    };
    for (const auto& [text, expected] : cases) {
        auto a = device_audio_config_from_value(util::Json::parse(std::string(R"({"volume_pct": )") + text + "}"));
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(a->volume_pct, expected) << text;
    }
    // Capping applies only to non-negative integers. A negative number is not raised to 0, and
    // "1e2" fails as a floating-point number although it equals 100.
    for (const char* bad : {"-1", "40.5", "\"40\"", "null", "1e2"})
        EXPECT_FALSE(device_audio_config_from_value(util::Json::parse(std::string(R"({"volume_pct": )") + bad + "}")))
            << bad;
    EXPECT_EQ(cap_volume_pct(300), 100);
}

// The values differ from the default record, so a test can tell whether the settings were used.
// The spaces around the voice name check that seeding trims it.
DesktopSettings settings_for_seed() {
    DesktopSettings s = default_desktop_settings();
    s.language = "zh-TW";
    s.tts_mode = settings::TtsMode::vantrel_cloud;
    s.tts_voice = " Meijia ";
    s.cloud_tts_voice = "vc_1234";
    s.cloud_tts_provider = "auto";
    s.auto_chime_on_stop = false;
    s.auto_tts_on_stop = true;
    return s;
}

TEST(DeviceConfigLoad, MissingFileIsSeededAndWrittenAtStartup) {
    ScopedHome home;
    // Seeding resolves the alias "robo_bit" to bmo, takes the prefix "vc_" as a cloned voice and
    // turns the provider "auto" into an empty id.
    const auto seeded = seeded_device_config(settings_for_seed(), "robo_bit");
    EXPECT_EQ(seeded.system.ui_lang, "zh-TW");
    EXPECT_EQ(seeded.audio.system_voice_name, "Meijia");
    EXPECT_EQ(seeded.audio.tts_voice_id, "vc_1234");
    EXPECT_EQ(seeded.audio.sound_mode, settings::SoundMode::cloned);
    EXPECT_EQ(seeded.audio.voice_engine, settings::VoiceEngine::cloud);
    EXPECT_EQ(seeded.audio.tts_provider_id, "");
    EXPECT_FALSE(seeded.audio.chime_before_voice);
    EXPECT_EQ(seeded.audio.on_done_mode, settings::EventSoundMode::content);
    EXPECT_EQ(seeded.persona.avatar_id, "bmo");

    // Loading alone writes nothing.
    const auto loaded = load_device_config(settings_for_seed(), "robo_bit");
    EXPECT_FALSE(std::filesystem::exists(device_config_path()));
    EXPECT_EQ(loaded.system.ui_lang, "zh-TW");
    EXPECT_EQ(loaded.audio.sound_mode, settings::SoundMode::cloned);

    // The startup variant returns the same record as the plain load but also writes it when no
    // file exists.
    const auto started = load_device_config_at_startup(settings_for_seed(), "robo_bit");
    EXPECT_EQ(started, loaded);
    ASSERT_TRUE(std::filesystem::exists(device_config_path()));
    auto back = read_device_config_json(testing::read_file(device_config_path()));
    ASSERT_TRUE(back) << back.error().text();
    // The bare reader does no normalising, so equality shows that the written file was already
    // complete and normalised.
    EXPECT_EQ(*back, loaded);

    // Voices named "auto" leave the defaults; a capitalised prefix is not a clone.
    DesktopSettings plain = default_desktop_settings();
    plain.tts_voice = " AUTO ";
    plain.cloud_tts_voice = "VC_1234";
    plain.tts_mode = settings::TtsMode::macos;
    const auto seeded_plain = seeded_device_config(plain, "nova");
    EXPECT_EQ(seeded_plain.audio.system_voice_name, "builtin:warm_female");
    EXPECT_EQ(seeded_plain.audio.tts_voice_id, "VC_1234");
    // The id "VC_1234" is passed on with its case intact, but the sound mode stays human because
    // the clone prefix is matched with case.
    EXPECT_EQ(seeded_plain.audio.sound_mode, settings::SoundMode::human);
    EXPECT_EQ(seeded_plain.audio.voice_engine, settings::VoiceEngine::system);
}

TEST(DeviceConfigLoad, UnusableFilesGivePlainDefaultsAndStayUntilTheNextSave) {
    // Each text is valid UTF-8 but cannot become a record: wrong number types, a repeated member,
    // a second document after the first, or a top level that is no record. 2147483648 is one above
    // the signed 32-bit maximum and 65536 one above the unsigned 16-bit one. A single bad member
    // rejects the whole file.
    const char* broken[] = {
        R"({"audio": {"volume_pct": 40.5}})",
        R"({"audio": {"volume_pct": "40"}})",
        R"({"schema": "a", "schema": "b"})",
        R"({"schema": "a"} {"schema": "b"})",
        R"({"system": {"tz_offset_min": 2147483648}})",
        R"({"audio": {"custom_signature_notes": [65536]}})",
        R"({"persona": {"custom_names": {"en": 1}}})",
        R"({"signature_adpcm_bytes": -1})",
        R"(true)",
    };
    for (const char* text : broken) {
        // A new home for each text keeps the count of corrupt copies at zero when the case begins.
        ScopedHome home;
        testing::write_file(device_config_path(), text);
        const auto c = load_device_config_at_startup(settings_for_seed(), "duck");
        // Plain defaults, not seeded from the settings.
        EXPECT_EQ(c.system.ui_lang, normalize_clock_language(detect_system_language())) << text;
        // The load was given "duck", so nova shows that the arguments were not used.
        EXPECT_EQ(c.persona.avatar_id, "nova") << text;
        EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::system) << text;
        // The start leaves the file in place; the next save keeps a copy of it.
        EXPECT_EQ(testing::read_file(device_config_path()), text);
        EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "device_config.json.corrupt-"), 0) << text;
        ASSERT_TRUE(save_device_config_file(c));
        EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "device_config.json.corrupt-"), 1) << text;
        EXPECT_EQ(testing::read_file(device_config_path()), device_config_file_text(c));
    }
}

TEST(DeviceConfigLoad, UnreadableFilesAreSeededAndStay) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Unlike the broken texts above, these fail before JSON is considered, one by its 0xff byte
    // and one by a single byte too many, and they are seeded as if the file were missing.
    const Case cases[] = {
        {"not UTF-8", "{\"schema\": \"\xff\"}"},
        {"over the bound", std::string(kMaxDeviceConfigFileBytes + 1, ' ')},
    };
    for (const auto& k : cases) {
        ScopedHome home;
        testing::write_file(device_config_path(), k.text);
        const auto c = load_device_config_at_startup(settings_for_seed(), "duck");
        EXPECT_EQ(c.persona.avatar_id, "duck") << k.what;  // seeded
        // The startup write is meant for a missing file only. Here it must not replace what is on
        // disk, nor set a copy aside.
        EXPECT_EQ(testing::read_file(device_config_path()).size(), k.text.size()) << k.what;
        EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "device_config.json.corrupt-"), 0) << k.what;
    }
}

TEST(DeviceConfigSave, WriterRefusesWhatTheLoaderWouldRefuse) {
    ScopedHome home;
    const auto path = device_config_path();
    // The size is measured on a normalised record, since saving normalises too, and with an empty
    // clip, so the member's name and quotes are already counted. Each 'A' then adds exactly one
    // byte.
    auto c = apply_device_config(utc8_defaults());
    c.imported_chime = "";
    const std::size_t base = device_config_file_text(c).size();
    struct Case {
        std::size_t clip_bytes;
        bool written;
    };
    const Case cases[] = {
        {kMaxDeviceConfigFileBytes - base + 1, false},  // one byte past the bound
        {kMaxDeviceConfigFileBytes - base, true},       // the file exactly at it
    };
    for (const auto& k : cases) {
        // Each case starts from a small valid file, so that a refused save can be seen to leave it
        // unchanged.
        ASSERT_TRUE(save_device_config_file(utc8_defaults()));
        const std::string before = testing::read_file(path);
        auto big = c;
        big.imported_chime = std::string(k.clip_bytes, 'A');
        auto st = save_device_config_file(big);
        ASSERT_EQ(st.ok(), k.written) << k.clip_bytes;
        if (k.written) {
            EXPECT_EQ(testing::read_file(path).size(), kMaxDeviceConfigFileBytes);
            // A file exactly at the bound must load again, so writer and loader share one limit. A
            // seeded record would have no clip and fail this comparison.
            EXPECT_EQ(load_device_config(settings_for_seed(), "duck").imported_chime, big.imported_chime);
            continue;
        }
        EXPECT_EQ(st.error().code(), util::kFileTooLarge);
        EXPECT_EQ(st.error().text().rfind("Failed to write device_config.json: file too large (", 0), 0u)
            << st.error().text();
        EXPECT_EQ(testing::read_file(path), before);
    }
}

TEST(DeviceConfigLoad, ReadableFiles) {
    ScopedHome home;
    // White space around the record and an unknown member are accepted, and the volume is capped
    // at 100.
    testing::write_file(device_config_path(), " {\"audio\": {\"volume_pct\": 300}, \"other\": [1]} \n\n");
    auto c = load_device_config(settings_for_seed(), "duck");
    EXPECT_EQ(c.audio.volume_pct, 100);
    // A usable file that names no avatar gets the default one. The "duck" argument counts only
    // when the record is seeded.
    EXPECT_EQ(c.persona.avatar_id, "nova");

    testing::write_file(device_config_path(), R"({"audio": {"volume_pct": 40}, "signature_adpcm_bytes": null,
                                                      "custom_voice_bytes": 77})");
    // An empty cache file still counts as present: its size 0 replaces the null in the record. No
    // voice cache exists yet, so the stored 77 stays.
    testing::write_file(signature_sound_cache_path(), "");
    c = load_device_config(settings_for_seed(), "duck");
    EXPECT_EQ(c.audio.volume_pct, 40);
    EXPECT_EQ(c.signature_adpcm_bytes, 0u);
    EXPECT_EQ(c.custom_voice_bytes, 77u);
    // The blank audio members were derived from the play flags.
    EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::phrase);
    EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::human);
    EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::system);
    EXPECT_EQ(c.audio.confirm_alert_sound, "double_beep");

    // Once the voice cache exists, its 5 bytes take the place of the stored 77.
    testing::write_file(poetic_voice_cache_path(), "12345");
    c = load_device_config(settings_for_seed(), "duck");
    EXPECT_EQ(c.custom_voice_bytes, 5u);
    // None of the loads in this test may treat the file as corrupt.
    EXPECT_EQ(testing::count_files_with_prefix(home.data_dir(), "device_config.json.corrupt-"), 0);
}

// The plain load must seed just as the startup one does. Language and avatar are both checked,
// since one comes from the settings and the other from the argument.
TEST(DeviceConfigLoad, NonUtf8FileIsSeeded) {
    ScopedHome home;
    testing::write_file(device_config_path(), "{\"schema\": \"\xff\"}");
    const auto c = load_device_config(settings_for_seed(), "duck");
    EXPECT_EQ(c.system.ui_lang, "zh-TW");
    EXPECT_EQ(c.persona.avatar_id, "duck");
}

}  // namespace
}  // namespace vantrel::settings
