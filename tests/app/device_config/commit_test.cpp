// Saving the clock configuration: completion, push or cache, store and
// event, and the mirrors in the tray, the character store, the settings and
// the cloud account, against the simulated clock and the fake cloud.
#include "app/device_config/commit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/clock_command_rig.hpp"
#include "app/tray.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace vantrel::app::device_config {
namespace {

using nlohmann::json;
using settings::DeviceConfigV1;
using testing::ClockCommandRig;

// Each test builds a rig, takes the stored configuration, edits a copy and saves it through the
// device_config_set command. It then compares the answer with what the rig recorded: requests at
// the simulated clock, the store, files on disk, view events, the tray item and the settings. The
// edits start from the stored copy, so each save differs only in the fields under test. Tray
// effects are read after run_pending, and effects on other threads are awaited with eventually,
// for which kHang is the upper limit.
constexpr auto kHang = std::chrono::seconds(20);

json config_arg(const DeviceConfigV1& c) { return testing::config_json(c); }

DeviceConfigV1 stored(ClockCommandRig& rig) { return rig.stored_config(); }
settings::DesktopSettings current_settings(ClockCommandRig& rig) { return rig.app.state->settings.snapshot(); }

// Goes through the named command and its JSON argument instead of calling the commit directly, so
// argument parsing and the serialised answer are tested too. A refused command comes back as the
// error itself, so callers can check its text. On success the answer is parsed back into a
// configuration that can be compared with the stored one as a whole.
Result<DeviceConfigV1> set(ClockCommandRig& rig, const DeviceConfigV1& c) {
    auto r = rig.app.call("device_config_set", {{"config", config_arg(c)}});
    if (!r) return std::move(r).error();
    return settings::device_config_from_value(json::parse(*r));
}

// Events of one name, in order.
std::vector<json> events(ClockCommandRig& rig, std::string_view name) {
    std::vector<json> out;
    for (const auto& e : rig.app.view.events())
        if (e.name == name) out.push_back(json::parse(e.payload_json));
    return out;
}

// Gives one "METHOD path" string per request, in the order the simulator lists them, so a single
// comparison checks which requests were made, how many and in what order. A refused push to a
// clock that is not connected, for instance, yields just "POST /api/v1/device/config".
std::vector<std::string> lan_paths(ClockCommandRig& rig) {
    std::vector<std::string> paths;
    for (const auto& r : rig.lan.requests()) paths.push_back(r.method + " " + r.path);
    return paths;
}

TEST(DeviceConfigSet, TakenByTheClockOnEitherRoute) {
    // The route's name doubles as the expected sync_via value, so the same checks serve both
    // transports. A new rig for each keeps the events and the stored configuration of the first
    // route out of the second.
    for (const std::string mode : {"usb", "http"}) {
        ClockCommandRig rig;
        rig.route(mode);
        rig.mark_connected();
        DeviceConfigV1 c = stored(rig);
        c.audio.volume_pct = 41;
        c.system.brightness_pct = 30;
        auto r = set(rig, c);
        ASSERT_TRUE(r) << mode << ": " << r.error().text();
        EXPECT_EQ(r->sync_via, mode) << mode;
        EXPECT_EQ(r->synced_from_device, true) << mode;
        EXPECT_EQ(r->audio.volume_pct, 41);
        EXPECT_EQ(r->system.brightness_pct, 30);
        ASSERT_TRUE(r->updated_at);
        // The command's answer is the reference: the store, the file on disk and the event payload
        // must all equal it, including updated_at and the sync fields that the commit fills in. A
        // copy written before those fields were set would fail here.
        EXPECT_EQ(stored(rig), *r) << mode;
        EXPECT_EQ(settings::read_device_config_json(testing::read_file(settings::device_config_path())).value(), *r);
        const auto announced = events(rig, "tabberly://device-config");
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0], json::parse(settings::device_config_to_json_string(*r)));
        // The clock holds what was sent.
        const json held = rig.with_model([](sim::ClockModel& m) { return m.config; });
        EXPECT_EQ(held["audio"]["volume_pct"], 41) << held.dump();
    }
}

TEST(DeviceConfigSet, OfflineClockKeepsTheConfigurationAsCache) {
    ClockCommandRig rig(/*with_usb=*/false);
    rig.app.state->settings.write([](settings::DesktopSettings& s) {
        // The address is set by hand instead of with rig.route, so the push goes to a local port
        // where the rig's simulator does not listen. This is why the request lists below must stay
        // empty while the save still succeeds with sync_via "cache".
        s.clock_url = "http://127.0.0.1:1";
        s.transport_mode = "http";
    });
    DeviceConfigV1 c = stored(rig);
    c.audio.muted = true;
    auto r = set(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sync_via, "cache");
    EXPECT_EQ(r->synced_from_device, false);
    EXPECT_TRUE(r->audio.muted);
    EXPECT_EQ(stored(rig), *r);
    EXPECT_TRUE(rig.lan.requests().empty());
    EXPECT_TRUE(rig.mcp_requests().empty());
}

// A clock that refuses the pushed configuration: when the state says it is
// connected, the language, the volume and the persona follow, in that order;
// when it does not, none of them is sent although the clock would answer.
TEST(DeviceConfigSet, RefusedPushSendsTheSeparatePartsOnlyToAConnectedClock) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        ClockCommandRig rig(/*with_usb=*/false);
        rig.route("http");
        if (connected) rig.mark_connected();
        // The refusal is in the body, not in the HTTP status: a 200 with "ok" false must count as
        // a failed push. If only the status were looked at, the answer would say "http" instead of
        // "cache", and the separate parts would not follow.
        rig.lan.set_fault("POST", "/api/v1/device/config", {.status = 200, .body = R"({"ok":false,"error":"busy"})"});
        DeviceConfigV1 c = stored(rig);
        // One change for each separate request: the language goes to /system/lang, the volume to
        // /agent/config and the avatar to /agent/mcp. The bodies checked below carry these values.
        c.system.ui_lang = "ja";
        c.audio.volume_pct = 33;
        c.persona.avatar_id = "fox";
        auto r = set(rig, c);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->sync_via, "cache");
        EXPECT_EQ(r->synced_from_device, false);
        if (!connected) {
            EXPECT_EQ(lan_paths(rig), std::vector<std::string>{"POST /api/v1/device/config"});
            EXPECT_TRUE(rig.mcp_requests().empty());
            continue;
        }
        const std::vector<std::string> expected = {"POST /api/v1/device/config", "POST /api/v1/system/lang",
                                                   "POST /api/v1/agent/config", "POST /api/v1/agent/mcp"};
        EXPECT_EQ(lan_paths(rig), expected);
        const auto sent = rig.lan.requests();
        ASSERT_EQ(sent.size(), 4u);
        // The mute state travels with the volume in one request although only the volume was
        // changed; the whole body is compared, so an extra or missing member fails the test.
        EXPECT_EQ(json::parse(sent[2].body), (json{{"mute", false}, {"volume", 33}}));
        const json persona = json::parse(sent[3].body);
        EXPECT_EQ(persona["action"], "set_persona");
        EXPECT_EQ(persona["avatar_id"], "fox");
        // The name sent is the avatar's display name in the language being saved, "ja", not in the
        // one that was stored before. The two time members are checked only for presence, as their
        // values depend on when and where the test runs.
        EXPECT_EQ(persona["avatar_name"], settings::avatar_display_name("fox", "ja"));
        EXPECT_TRUE(persona.contains("unix_ts"));
        EXPECT_TRUE(persona.contains("tz_offset_min"));
    }
}

TEST(DeviceConfigSet, MirrorsIntoTrayCharactersAndSettings) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    auto mute = rig.app.view.fake_tray().create_check_item("tray_mute", "Mute Device", true, false);
    ASSERT_TRUE(mute);
    rig.app.state->tray_mute_item.set(*mute);
    const auto mute_item = std::static_pointer_cast<platform::FakeTrayItem>(*mute);
    // These values are the opposite of what the third save should produce: both automatic flags
    // are on and must go off, while the mode and the language must change. Fields that already
    // held the expected result would prove nothing.
    rig.app.state->settings.write([](settings::DesktopSettings& s) {
        s.language = "en";
        s.tts_mode = settings::TtsMode::macos;
        s.auto_chime_on_stop = true;
        s.auto_tts_on_stop = true;
    });

    DeviceConfigV1 c = stored(rig);
    c.system.ui_lang = "en";
    c.audio.muted = true;
    ASSERT_TRUE(set(rig, c));
    // The tray item is read only after the view's pending work has run. Without this call the
    // checks could still see the old tick, as the save itself does not promise that the tray is
    // already up to date.
    rig.app.view.run_pending();
    EXPECT_TRUE(mute_item->shown_checked());
    c.audio.muted = false;
    ASSERT_TRUE(set(rig, c));
    rig.app.view.run_pending();
    EXPECT_FALSE(mute_item->shown_checked());
    // Drops the events of the two mute saves, so the counts of one below belong to the next save
    // alone.
    rig.app.view.clear_events();

    c.system.ui_lang = "zh-CN";
    c.persona.avatar_id = "fox";
    c.persona.custom_name = "";
    // The plain custom name is blank and only the zh-CN entry is filled, so the nickname has to
    // come from the name for the language being saved. Falling back to the avatar's display name
    // would miss it.
    c.persona.custom_names = {{"zh-CN", "小狐"}};
    c.audio.sound_mode = settings::SoundMode::human;
    c.audio.voice_engine = settings::VoiceEngine::cloud;
    c.audio.system_voice_name = "Tingting";
    // The spaces are there to be trimmed: " voice-7 " must arrive in the settings as "voice-7" and
    // " prov " as "prov". The system voice name goes to a separate field, tts_voice, so both kinds
    // of voice are kept side by side.
    c.audio.tts_voice_id = " voice-7 ";
    c.audio.tts_provider_id = " prov ";
    c.audio.signature_sound = "none";
    c.audio.on_done_mode = settings::EventSoundMode::off;
    auto r = set(rig, c);
    ASSERT_TRUE(r) << r.error().text();

    const auto chars = settings::character_store_snapshot(rig.app.state->characters);
    EXPECT_EQ(chars.active_avatar_id, "fox");
    const auto* fox = settings::find_character_profile(chars.profiles, "fox");
    ASSERT_NE(fox, nullptr);
    EXPECT_EQ(fox->nickname, "小狐");
    ASSERT_EQ(events(rig, "tabberly://characters").size(), 1u);

    const auto s = current_settings(rig);
    // Sound mode human together with the cloud voice engine gives this mode, replacing the macos
    // value set at the start.
    EXPECT_EQ(s.tts_mode.text(), "vantrel_cloud");
    EXPECT_EQ(s.tts_voice, "Tingting");
    EXPECT_EQ(s.cloud_tts_voice, "voice-7");
    EXPECT_EQ(s.cloud_tts_provider, "prov");
    EXPECT_FALSE(s.auto_chime_on_stop);
    EXPECT_FALSE(s.auto_tts_on_stop);
    EXPECT_EQ(s.language, "zh-CN");
    EXPECT_EQ(s.asr_locale, settings::speech_locale_for_language("zh-CN"));
    const auto settings_events = events(rig, "tabberly://settings");
    ASSERT_EQ(settings_events.size(), 1u);
    EXPECT_EQ(settings_events[0]["language"], "zh-CN");
    auto file = settings::read_desktop_settings_json(testing::read_file(settings::settings_file_path()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->language, "zh-CN");
    EXPECT_EQ(file->cloud_tts_voice, "voice-7");
    // The tray speaks the new language.
    rig.app.view.run_pending();
    EXPECT_EQ(mute_item->shown_text(), app::tray_menu_texts("zh-CN").mute);

    // The same save again changes nothing more and announces no settings.
    rig.app.view.clear_events();
    // Saves the returned configuration, not c, so everything the commit filled in is already
    // present and nothing is left to mirror. Events are announced for a change and not for each
    // save; dropping that comparison would make these two checks fail.
    ASSERT_TRUE(set(rig, *r));
    EXPECT_TRUE(events(rig, "tabberly://settings").empty());
    EXPECT_TRUE(events(rig, "tabberly://characters").empty());
    // Blank cloud voices leave the settings' own.
    c.audio.tts_voice_id = "";
    c.audio.tts_provider_id = "";
    c.audio.system_voice_name = "Meijia";
    ASSERT_TRUE(set(rig, c));
    EXPECT_EQ(current_settings(rig).cloud_tts_voice, "voice-7");
    EXPECT_EQ(current_settings(rig).tts_voice, "Meijia");
}

TEST(DeviceConfigSet, NicknameFollowsTheCompanionUnlessALocalRoleIsActive) {
    ClockCommandRig rig;
    rig.route("usb");
    DeviceConfigV1 c = stored(rig);
    c.system.ui_lang = "en";
    c.persona.avatar_id = "fox";
    // Both the plain name and the names per language are emptied, so nothing custom is left and
    // the nickname falls back to the companion's display name in English.
    c.persona.custom_name = "";
    c.persona.custom_names.clear();
    ASSERT_TRUE(set(rig, c));
    auto chars = settings::character_store_snapshot(rig.app.state->characters);
    EXPECT_EQ(settings::find_character_profile(chars.profiles, "fox")->nickname, settings::avatar_display_name("fox", "en"));

    // Japanese is no UI language: a blank name leaves the nickname alone.
    c.system.ui_lang = "ja";
    ASSERT_TRUE(set(rig, c));
    chars = settings::character_store_snapshot(rig.app.state->characters);
    EXPECT_EQ(settings::find_character_profile(chars.profiles, "fox")->nickname, settings::avatar_display_name("fox", "en"));
    // A custom name counts in any language.
    c.persona.custom_name = "Rusty";
    ASSERT_TRUE(set(rig, c));
    chars = settings::character_store_snapshot(rig.app.state->characters);
    EXPECT_EQ(settings::find_character_profile(chars.profiles, "fox")->nickname, "Rusty");
}

// The saved UI language can be one that the desktop settings do not take over: "ja" goes into the
// configuration, while language and asr_locale keep their values from the "en" save. The
// remembered completion voice key is judged separately, by whether the language of the voice
// changed.
TEST(DeviceConfigSet, UiLanguageOutsideTheDesktopsOwnLeavesSettingsAndTray) {
    ClockCommandRig rig;
    rig.route("usb");
    DeviceConfigV1 c = stored(rig);
    c.system.ui_lang = "en";
    c.audio.voice_lang = "follow_ui";
    ASSERT_TRUE(set(rig, c));
    // A marker value makes a reset visible: the key must be empty after a save that changes the
    // voice and still "held" after one that does not. It is set after the first save, which could
    // otherwise have cleared it already.
    rig.app.state->synced_completion_voice_key.set("held");
    const auto before = current_settings(rig);

    c.system.ui_lang = "ja";
    ASSERT_TRUE(set(rig, c));
    EXPECT_EQ(current_settings(rig).language, before.language);
    EXPECT_EQ(current_settings(rig).asr_locale, before.asr_locale);
    // The voice follows the UI language, so its identity changed.
    EXPECT_EQ(rig.app.state->synced_completion_voice_key.get(), std::nullopt);

    // With a language of its own the voice stays the same.
    c.audio.voice_lang = "de";
    ASSERT_TRUE(set(rig, c));
    // Set again only after the save that moves the voice from follow_ui to "de", as that save
    // changes the voice language itself. From here on just the UI language changes, so a cleared
    // key could only come from that.
    rig.app.state->synced_completion_voice_key.set("held");
    c.system.ui_lang = "ko";
    ASSERT_TRUE(set(rig, c));
    EXPECT_EQ(rig.app.state->synced_completion_voice_key.get(), "held");
}

TEST(DeviceConfigSet, SpokenStopFollowsTheModes) {
    struct Case {
        const char* sound_mode;
        const char* on_done_mode;
        bool poetic_on_done;
        bool speaks;
    };
    // The sound mode decides first: with "mech" or "mechanical" nothing is spoken, even with the
    // poetic flag on. With "human" or "cloned" the done mode decides: phrase, poetic, smart and
    // content speak, chime and silent do not. The row with human, chime and the flag set shows
    // that the flag alone does not bring speech back.
    const Case cases[] = {
        {"mech", "phrase", true, false},  {"mechanical", "content", true, false}, {"human", "phrase", false, true},
        {"human", "poetic", false, true}, {"human", "smart", false, true},       {"cloned", "content", false, true},
        {"human", "chime", false, false}, {"human", "chime", true, false},       {"human", "silent", false, false},
    };
    ClockCommandRig rig;
    rig.route("usb");
    DeviceConfigV1 c = stored(rig);
    for (const auto& k : cases) {
        // Start from the opposite, so each save has something to change.
        rig.app.state->settings.write([&](settings::DesktopSettings& s) { s.auto_tts_on_stop = !k.speaks; });
        // The table holds the modes as text, so they are turned into members here. The same
        // configuration is reused for all rows, which works because each row overwrites all three
        // fields that matter.
        c.audio.sound_mode = settings::detail::sound_mode_member_of(k.sound_mode);
        c.audio.on_done_mode = settings::detail::done_mode_member_of(k.on_done_mode);
        c.audio.play_poetic_voice_on_done = k.poetic_on_done;
        ASSERT_TRUE(set(rig, c)) << k.sound_mode << " " << k.on_done_mode;
        EXPECT_EQ(current_settings(rig).auto_tts_on_stop, k.speaks) << k.sound_mode << " " << k.on_done_mode;
    }
}

TEST(DeviceConfigSet, MusicClipIsCheckedOnlyWhenItIsTheSignatureSound) {
    ClockCommandRig rig;
    rig.route("usb");
    const DeviceConfigV1 before = stored(rig);
    DeviceConfigV1 c = before;
    c.audio.signature_sound = "custom";
    // The custom signature sound makes the clip count, and its length alone gets it refused. The
    // checks after it show that the refusal comes before any effect: no request to the clock, the
    // store unchanged and no event.
    c.imported_chime = std::string(21849, 'A');
    auto r = set(rig, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Music clip exceeds two seconds");
    EXPECT_TRUE(rig.mcp_requests().empty());
    EXPECT_EQ(stored(rig), before);
    EXPECT_TRUE(rig.app.view.events().empty());

    // Four characters are far below the length refused above, so this refusal concerns the content
    // and has its own message.
    c.imported_chime = "QU-D";
    r = set(rig, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Invalid music clip");

    // The same overlong clip is accepted once another signature sound is chosen. It is not kept
    // for later, though: the save drops it from both the answer and the store.
    c.audio.signature_sound = "crystal_chord";
    c.imported_chime = std::string(21849, 'A');
    r = set(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->imported_chime);
    EXPECT_FALSE(stored(rig).imported_chime);
}

TEST(DeviceConfigSet, DeviceIdFromTheClocksMac) {
    struct Case {
        const char* mac;
        const char* id;
    };
    // The id is the address without separators and in capitals, and it needs all twelve digits:
    // a4:cf:12:0b:9e:01 becomes A4CF120B9E01. An address with ten digits or none leaves the id
    // empty, and the save still succeeds.
    const Case cases[] = {
        {"a4:cf:12:0b:9e:01", "A4CF120B9E01"},
        {"a4-cf-12-0b-9e", ""},  // ten digits
        {"", ""},
    };
    for (const auto& k : cases) {
        // A new rig for each address, since an id stored by one case would otherwise be part of
        // the configuration the next one starts from.
        ClockCommandRig rig;
        rig.route("usb");
        rig.app.state->device_state.write([&](transport::DeviceState& s) { s.device_mac = k.mac; });
        DeviceConfigV1 c = stored(rig);
        c.device.device_id = "";
        auto r = set(rig, c);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->device.device_id, k.id) << k.mac;
    }
    // An id already set stays.
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    DeviceConfigV1 c = stored(rig);
    c.device.device_id = "KEEP";
    EXPECT_EQ(set(rig, c)->device.device_id, "KEEP");
}

TEST(DeviceConfigSet, ConversationalFirmwareKeepsTheSavedPersona) {
    ClockCommandRig rig(/*with_usb=*/false);
    rig.route("http");
    rig.mark_connected("parlo-clock", "1.0.6");
    // The simulated clock accepts the configuration either bare or under "config" and answers with
    // its own persona in place of the one sent. As held refers into cfg, everything else is
    // returned as it arrived, so only the persona can differ between what was saved and what was
    // answered.
    rig.lan.set_handler("POST", "/api/v1/device/config", [](const sim::LanRequestRecord& req, sim::ClockModel&) {
        json cfg = json::parse(req.body);
        json& held = cfg.contains("config") ? cfg["config"] : cfg;
        held["persona"] = {{"avatar_id", "panda"}, {"custom_name", "Clock's own"}};
        return sim::LanReply{200, "application/json", json{{"ok", true}, {"config", held}}.dump(), {}};
    });
    DeviceConfigV1 c = stored(rig);
    c.persona.avatar_id = "fox";
    c.persona.custom_name = "Rusty";
    auto r = set(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sync_via, "http");
    EXPECT_EQ(r->persona.avatar_id, "fox");
    EXPECT_EQ(r->persona.custom_name, "Rusty");

    // Any other firmware: the clock's answer stands.
    rig.mark_connected("tabberly", "2.4.1");
    r = set(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->persona.avatar_id, "panda");
    EXPECT_EQ(r->persona.custom_name, "Clock's own");
}

TEST(DeviceConfigSet, ClipSizesFromTheCachedClips) {
    ClockCommandRig rig;
    rig.route("usb");
    std::filesystem::create_directories(settings::app_data_dir());
    // The two files have different lengths, so a size taken from the wrong one would show. The
    // missing signature size must become 1234, while the 99 already set must not be replaced by
    // 567.
    testing::write_file(settings::signature_sound_cache_path(), std::string(1234, 'x'));
    testing::write_file(settings::poetic_voice_cache_path(), std::string(567, 'y'));
    DeviceConfigV1 c = stored(rig);
    c.signature_adpcm_bytes.reset();
    c.custom_voice_bytes = 99;
    auto r = set(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->signature_adpcm_bytes, 1234u);
    EXPECT_EQ(r->custom_voice_bytes, 99u);
}

TEST(DeviceConfigSet, UnwritableFileFailsTheCommitAndStoresNothing) {
    ClockCommandRig rig;
    rig.route("usb");
    const DeviceConfigV1 before = stored(rig);
    // A folder where the file goes: the atomic rename cannot replace it.
    std::filesystem::remove(settings::device_config_path());
    // The inner folder keeps the target from being an empty directory, which some systems would
    // let a rename replace. The failure must reach the caller and leave both the store and the
    // event list untouched.
    std::filesystem::create_directories(settings::device_config_path() / "blocker");
    DeviceConfigV1 c = before;
    c.audio.volume_pct = 12;
    auto r = set(rig, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(stored(rig), before);
    EXPECT_TRUE(events(rig, "tabberly://device-config").empty());
}

TEST(DeviceConfigSet, CloudSyncPatchesTheMatchingClockWhenSignedIn) {
    sim::CloudSim cloud;
    cloud.add_session("tok", "ann@x");
    // Two clocks are on the account, and only the second has the address to be matched, written
    // without separators and in small letters. Just d2 has a PATCH handler, so taking the first
    // entry of the list would fail the test.
    cloud.add_account({"u1", "ann@x", "pw", "Ann", 0,
                       json::array({{{"id", "d1"}, {"device_mac", "001122334455"}},
                                    {{"id", "d2"}, {"device_mac", "a4cf120b9e01"}}})});
    cloud.set_handler("PATCH", "/api/v1/devices/d2", [](const sim::CloudRequestRecord& r) {
        json device = r.parsed_body();
        device["id"] = "d2";
        return sim::CloudReply{200, "application/json", json{{"device", device}}.dump(), {}};
    });
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    rig.app.state->settings.write([&](settings::DesktopSettings& s) {
        s.cloud_base_url = cloud.base_url();
        // A token of spaces has to count as signed out. The first save runs with it, and the
        // single device listing counted at the end belongs to the second save.
        s.cloud_api_token = "  ";
    });
    DeviceConfigV1 c = stored(rig);
    ASSERT_TRUE(set(rig, c));

    rig.app.state->settings.write([&](settings::DesktopSettings& s) { s.cloud_api_token = "tok"; });
    c.audio.volume_pct = 64;
    auto r = set(rig, c);
    ASSERT_TRUE(r);
    // Polls for the PATCH because the save may return before the cloud sync has finished. The
    // volume of 64 was set for the second save only, so finding it in the body shows which
    // configuration was sent.
    testing::eventually([&] { return cloud.count("PATCH", "/api/v1/devices/d2") > 0; }, kHang);
    const auto patches = cloud.requests("PATCH", "/api/v1/devices/d2");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(patches[0].parsed_body()["device_config"]["audio"]["volume_pct"], 64);
    // The first commit, signed out, asked the cloud nothing.
    EXPECT_EQ(cloud.count("GET", "/api/v1/devices"), 1u);
}

// The commit waits for the clock while another command writes the settings. When the clock
// answers, the commit must change only its own members in the settings as they are then; writing
// back a copy taken before the push would wipe out the page's save.
TEST(DeviceConfigSet, SettingsSavedWhileTheClockIsSlowSurviveTheCommit) {
    ClockCommandRig rig(/*with_usb=*/false);
    rig.route("http");
    rig.mark_connected();
    sim::ReplyGate clock_answers;  // the clock is slow until the page has saved
    rig.lan.set_fault("POST", "/api/v1/device/config", {.gate = clock_answers});
    DeviceConfigV1 c = stored(rig);
    c.audio.sound_mode = settings::SoundMode::cloned;
    c.system.ui_lang = "zh-TW";
    auto commit = std::async(std::launch::async, [&] { return set(rig, c); });
    // Waits until the push has reached the clock, so the settings are certain to be saved between
    // the request and its answer.
    testing::eventually([&] { return rig.lan.count("POST", "/api/v1/device/config") > 0; }, kHang);
    ASSERT_EQ(rig.lan.count("POST", "/api/v1/device/config"), 1u);

    // Meanwhile the page saves the settings.
    settings::DesktopSettings mine = current_settings(rig);
    mine.openclaw_base_url = "http://127.0.0.1:9/v1";
    mine.auto_chime_on_stop = false;
    // The result is kept and asserted only after the gate is open. A failed ASSERT leaves the test
    // at once, and the future from std::async blocks in its destructor until the commit ends,
    // which needs the clock's answer.
    const bool saved = static_cast<bool>(rig.app.call("save_desktop_settings", {{"settings", json::parse(settings::write_settings_json(mine))}}));
    clock_answers.open();
    ASSERT_TRUE(saved);

    auto r = commit.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sync_via, "http");
    const auto s = current_settings(rig);
    EXPECT_EQ(s.openclaw_base_url, "http://127.0.0.1:9/v1");  // the page's save survived
    EXPECT_EQ(s.tts_mode.text(), "vantrel_cloud");                 // and the commit's own members arrived
    EXPECT_EQ(s.language, "zh-TW");
    // Both sides wrote this flag; the commit comes last, so its value, taken from
    // play_signature_on_done, must win over the page's false.
    EXPECT_EQ(s.auto_chime_on_stop, c.audio.play_signature_on_done);
    auto file = settings::read_desktop_settings_json(testing::read_file(settings::settings_file_path()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->openclaw_base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(file->tts_mode.text(), "vantrel_cloud");
}

}  // namespace
}  // namespace vantrel::app::device_config
