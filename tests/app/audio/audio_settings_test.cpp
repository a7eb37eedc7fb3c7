// Volume, mute and the speech flag from the page and the tray, the chime
// buttons and "speak this", against the clock simulator on both routes.
#include <gtest/gtest.h>

#include <functional>

#include "support/audio_rig.hpp"
#include "support/cloud_clock_rig.hpp"
#include "support/clock_command_rig.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "support/files.hpp"
#include "transport/ops/persona/config_sync.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::ClockCommandRig;

// The comparison yields 0 or 1, so the sum is the number of recorded events whose name matches
// exactly. The count covers whatever the view still holds, which is why tests expecting exactly
// one call clear_events after their set-up.
std::size_t count_events(const platform::FakeWebView& view, std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : view.events()) n += e.name == name;
    return n;
}

// Later matches overwrite earlier ones, so the result is the newest payload. With no match it
// stays a null json, and indexing that temporary gives null, so a missing event shows up as a
// failed comparison and not as an exception.
json last_event(const platform::FakeWebView& view, std::string_view name) {
    json last;
    for (const auto& e : view.events())
        if (e.name == name) last = json::parse(e.payload_json);
    return last;
}

// Reads the file back from disk, so a test can tell what was stored apart from what the in-memory
// snapshot says. If the file doesn't parse, the failure is recorded with the parser's text and a
// default config is returned, which lets the remaining checks still run.
settings::DeviceConfigV1 config_file() {
    auto r = settings::read_device_config_json(testing::read_file(settings::device_config_path()));
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : settings::DeviceConfigV1{};
}

// The rig with the clock marked connected (as a watch tick would).
void mark_connected(ClockCommandRig& rig, bool connected = true) {
    // Only the flag in the state changes. The simulated links go on answering or failing as the
    // test set them up, so "connected" can be paired with a clock that can't be reached, or "not
    // connected" with one that can.
    rig.app.state->device_state.write([&](transport::DeviceState& d) { d.connected = connected; });
}

// A mute check entry in its slot, as the set-up step leaves it.
std::shared_ptr<platform::FakeTrayItem> tray_mute_entry(testing::AppFixture& app) {
    auto made = app.view.fake_tray().create_check_item(std::string(kTrayMuteId), "Mute Device", true, false);
    EXPECT_TRUE(made);
    // The commands find the entry through this slot in the state, so the entry has to be placed
    // here before the call that should move its check mark. The returned pointer is the same item,
    // cast to the fake type so the test can read what it shows.
    app.state->tray_mute_item.set(*made);
    return std::static_pointer_cast<platform::FakeTrayItem>(*made);
}

TEST(ApplyAudioSettings, OfflineClockIsNotTriedAndTheLocalChangeIsAnnounced) {
    ClockCommandRig rig(/*with_usb=*/false);
    auto mute = tray_mute_entry(rig.app);
    // Starts from true so that the later check proves something: a command that reset the flag
    // when no ttsEnabled is given would leave false here.
    rig.app.state->device_state.write([](transport::DeviceState& d) { d.tts_enabled = true; });
    rig.app.view.clear_events();

    // This goes through the app fixture, which hands back the raw reply text, so the exact string,
    // member order included, is compared below. rig.call in the other tests gives parsed json,
    // where the order of members doesn't matter.
    auto raw = rig.app.call("set_audio_config", {{"volume", 40}, {"muted", false}});
    ASSERT_TRUE(raw) << raw.error().text();
    EXPECT_EQ(*raw, R"({"ok":true,"via":"local","detail":"Updated local audio: volume=40%, muted=false","data":null})");
    EXPECT_TRUE(rig.lan.requests().empty());

    const auto state = rig.app.state->device_state.snapshot();
    EXPECT_EQ(state.volume, 40);
    EXPECT_FALSE(state.muted);
    EXPECT_TRUE(state.tts_enabled);  // no speech flag given: left as it was
    // The same change must land in three places: the live device state, the config snapshot and
    // the config file. Checking one of them would not show that the others followed.
    const auto config = rig.app.state->device_config.snapshot();
    EXPECT_EQ(config.audio.volume_pct, 40);
    EXPECT_FALSE(config.audio.muted);
    EXPECT_TRUE(config.updated_at.has_value());
    EXPECT_EQ(config_file().audio.volume_pct, 40);
    EXPECT_EQ(count_events(rig.app.view, "tabberly://state"), 1u);
    EXPECT_EQ(last_event(rig.app.view, "tabberly://state")["volume"], 40);
    EXPECT_EQ(count_events(rig.app.view, "tabberly://device-config"), 1u);
    EXPECT_EQ(last_event(rig.app.view, "tabberly://device-config")["audio"]["volume_pct"], 40);
    // The check mark is read only after run_pending has let the view's queued work run. Without
    // this step the test could look at the entry before the change reached it.
    rig.app.view.run_pending();
    EXPECT_FALSE(mute->shown_checked());

    // Volume 0 must count as a given value and not as a missing one. A null requireDevice behaves
    // as if it were left out, so the offline clock is still not tried and the answer stays local.
    auto r = rig.call("set_audio_config", {{"volume", 0}, {"muted", true}, {"ttsEnabled", false}, {"requireDevice", nullptr}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["detail"], "Updated local audio: volume=0%, muted=true");
    EXPECT_FALSE(rig.app.state->device_state.snapshot().tts_enabled);
    EXPECT_TRUE(config_file().audio.muted);
    rig.app.view.run_pending();
    EXPECT_TRUE(mute->shown_checked());
    // The entry has now been updated by two commands, and neither update may have been applied off
    // the main thread.
    EXPECT_EQ(mute->off_main_applies(), 0);
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(ApplyAudioSettings, ConnectedClockGetsTheCappedVolume) {
    ClockCommandRig rig;
    mark_connected(rig);
    // 180 fits the argument's range and is therefore accepted, then capped: 100 is what the clock
    // is sent and what state and file keep. The next test passes 256, which is refused outright
    // instead.
    auto r = rig.call("set_clock_audio", {{"volume", 180}, {"muted", false}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["via"], "usb");
    auto sent = rig.mcp_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing whole objects also rules out extra members, so this shows that volume and mute are
    // all that is sent when no speech flag was given.
    EXPECT_EQ(sent[0], (json{{"action", "set_config"}, {"volume", 100}, {"mute", false}}));
    EXPECT_EQ(rig.app.state->device_state.snapshot().volume, 100);
    EXPECT_EQ(config_file().audio.volume_pct, 100);

    // Over the LAN, and when not connected but required.
    rig.route("http");
    // With the flag cleared, the first test's rule would keep the change local. requireDevice set
    // to true overrides that, so the LAN request below is made although the clock isn't marked
    // connected.
    mark_connected(rig, false);
    r = rig.call("set_audio_config", {{"volume", 55}, {"muted", true}, {"requireDevice", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "http");
    ASSERT_EQ(rig.lan.count("POST", "/api/v1/agent/config"), 1u);
    // The LAN request has its own path, so its body carries volume and mute without the action
    // member that the USB message needs.
    EXPECT_EQ(json::parse(rig.lan.requests().back().body), (json{{"volume", 55}, {"mute", true}}));
}

TEST(ApplyAudioSettings, VolumeAboveTheArgumentRangeChangesNothing) {
    ClockCommandRig rig;
    // The clock is reachable and marked connected, so the empty request list at the end can only
    // come from the refused argument and not from an offline clock.
    mark_connected(rig);
    const auto before = rig.app.state->device_config.snapshot();
    rig.app.view.clear_events();
    auto r = rig.call("set_clock_audio", {{"volume", 256}, {"muted", true}});
    ASSERT_FALSE(r);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The reason that follows the prefix is left open.
    EXPECT_EQ(r.error().text().rfind("invalid args `volume` for command `set_clock_audio`: ", 0), 0u);
    // The whole config is compared, not just the audio part, so a stray change to another member
    // such as updated_at would fail here too.
    EXPECT_EQ(rig.app.state->device_config.snapshot(), before);
    EXPECT_FALSE(rig.app.state->device_state.snapshot().muted);
    EXPECT_TRUE(rig.app.view.events().empty());
    EXPECT_TRUE(rig.mcp_requests().empty());
}

TEST(ApplyAudioSettings, ConnectedButUnreachableClock) {
    ClockCommandRig rig(/*with_usb=*/false);
    // The connection is closed before a reply, so this is a transport failure and not a refusal.
    // The difference decides the outcome: here the local level stands, while a clock that answers
    // with a refusal has the old level put back.
    rig.lan.set_fault("POST", "/api/v1/agent/config", {.close_before_reply = true});
    rig.route("http");
    mark_connected(rig);
    auto mute = tray_mute_entry(rig.app);

    const auto route = transport::clock_route_of(settings::settings_snapshot(rig.app.state->settings));
    // The same push is made directly first, to learn the exact message the link gives for this
    // fault. The command's texts are then compared with it, so the test doesn't hard-code the
    // transport's wording.
    auto direct = transport::push_agent_config(rig.app.state->clock_link, route, 30, true);
    ASSERT_FALSE(direct);
    const std::string clock_message = direct.error().text();

    // Not required: the local change stands and the reason is told.
    auto r = rig.call("set_audio_config", {{"volume", 30}, {"muted", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["via"], "local");
    EXPECT_EQ((*r)["detail"], "Updated local audio (clock sync deferred: " + clock_message + ")");
    EXPECT_TRUE((*r)["data"].is_null());
    rig.app.view.run_pending();
    EXPECT_TRUE(mute->shown_checked());

    // Required: the call fails with the clock link's message; the local
    // change stays all the same.
    r = rig.call("set_clock_audio", {{"volume", 20}, {"muted", false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), clock_message);
    EXPECT_EQ(rig.app.state->device_state.snapshot().volume, 20);
    EXPECT_EQ(config_file().audio.volume_pct, 20);
    EXPECT_FALSE(config_file().audio.muted);
    rig.app.view.run_pending();
    EXPECT_FALSE(mute->shown_checked());
}

// A clock that answers and turns the level down keeps its own: the records
// go back to what they held, so nothing sends the refused level later.
TEST(ApplyAudioSettings, ClockRefusalPutsTheLevelBack) {
    // Builds a set-up step that makes the LAN endpoint answer with the given json. The reply is
    // captured by value in both lambdas because the handler runs long after this function has
    // returned.
    const auto lan_reply = [](json reply) {
        return [reply](ClockCommandRig& r) {
            r.lan.set_handler("POST", "/api/v1/agent/config", [reply](const sim::LanRequestRecord&, sim::ClockModel&) {
                return sim::peer_json(reply);
            });
        };
    };
    // One way for the clock to refuse. Where reason is null, only the checks common to all cases
    // run: the level is restored and no wrong claim is made. Where it is set, the full reply is
    // compared as well.
    struct Case {
        const char* name;
        const char* route;
        const char* command;
        std::function<void(ClockCommandRig&)> refuse;
        // Not required, the answer is the command's own refusal reply: it
        // names the clock's reason and the level in force, on this route,
        // with the clock's reply (null for the line protocol's rejection).
        const char* reason = nullptr;
        json reply = nullptr;
    };
    // Two kinds of refusal are covered. An entry in declined_actions makes the clock answer with
    // ok false and a reason, while refused_actions has the line protocol reject the action, which
    // gives an error text and no reply data.
    const Case cases[] = {
        {"declined in the reply over USB, required", "usb", "set_clock_audio",
         [](ClockCommandRig& r) { r.with_model([](sim::ClockModel& m) { m.declined_actions["set_config"] = "busy"; return 0; }); }},
        {"declined in the reply over USB, not required", "usb", "set_audio_config",
         [](ClockCommandRig& r) { r.with_model([](sim::ClockModel& m) { m.declined_actions["set_config"] = "busy"; return 0; }); },
         "busy", {{"ok", false}, {"error", "busy"}}},
        {"rejected by the line protocol, required", "usb", "set_clock_audio",
         [](ClockCommandRig& r) { r.with_model([](sim::ClockModel& m) { m.refused_actions = {"set_config"}; return 0; }); }},
        {"rejected by the line protocol, not required", "usb", "set_audio_config",
         [](ClockCommandRig& r) { r.with_model([](sim::ClockModel& m) { m.refused_actions = {"set_config"}; return 0; }); },
         "usb_hil_error:unsupported_action"},
        {"declined over the LAN", "http", "set_audio_config", lan_reply({{"ok", false}, {"error", "busy"}}), "busy",
         {{"ok", false}, {"error", "busy"}}},
        {"declined over the LAN without a reason", "http", "set_audio_config", lan_reply({{"ok", false}}),
         "device_returned_error", {{"ok", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockCommandRig rig;
        rig.route(c.route);
        mark_connected(rig);
        auto mute = tray_mute_entry(rig.app);
        // State and config start from the same level, 60 and unmuted, and the call asks for 0 and
        // muted. Both values differ, so a record that wasn't put back can't pass by chance.
        rig.app.state->device_state.write([](transport::DeviceState& d) {
            d.volume = 60;
            d.muted = false;
        });
        rig.app.state->device_config.change([](settings::DeviceConfigV1& cfg) {
            cfg.audio.volume_pct = 60;
            cfg.audio.muted = false;
        });
        c.refuse(rig);
        rig.app.view.clear_events();

        auto r = rig.call(c.command, {{"volume", 0}, {"muted", true}});
        // The commands may report a refusal either as an error or as a reply that says ok false,
        // and these common checks accept both. With an error there is no reply to inspect, so the
        // block is skipped.
        if (r) {
            // The answer still carries the refusal for the page to show, and
            // never says the change was made or waits for a later sync.
            EXPECT_TRUE((*r)["ok"] == false || (*r)["data"]["ok"] == false) << r->dump();
            // detail may be null or another kind, so it is replaced by an empty string before the
            // searches, which would otherwise fail on the conversion.
            const std::string detail = (*r)["detail"].is_string() ? std::string((*r)["detail"]) : std::string();
            EXPECT_EQ(detail.find("deferred"), std::string::npos) << detail;
            EXPECT_EQ(detail.find("Updated local audio"), std::string::npos) << detail;
        }
        if (c.reason) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, (json{{"ok", false},
                                {"via", c.route},
                                {"detail", std::string("The clock refused the audio change (") + c.reason +
                                               "); the level is unchanged: volume=60%, muted=false"},
                                {"data", c.reply}}));
        }
        const auto state = rig.app.state->device_state.snapshot();
        EXPECT_EQ(state.volume, 60);
        EXPECT_FALSE(state.muted);
        const auto config = rig.app.state->device_config.snapshot();
        EXPECT_EQ(config.audio.volume_pct, 60);
        EXPECT_FALSE(config.audio.muted);
        EXPECT_FALSE(config_file().audio.muted);
        // The page hears the level put back.
        EXPECT_EQ(last_event(rig.app.view, "tabberly://state")["muted"], false);
        // Only the newest event is examined, because the requested level may have been announced
        // before the clock refused it. What counts is that the page ends on the old one.
        EXPECT_EQ(last_event(rig.app.view, "tabberly://device-config")["audio"]["muted"], false);
        EXPECT_EQ(last_event(rig.app.view, "tabberly://device-config")["audio"]["volume_pct"], 60);
        rig.app.view.run_pending();
        EXPECT_FALSE(mute->shown_checked());
    }
}

TEST(TrayMute, WithoutAClockChangesTheLocalRecordsAndSendsNothing) {
    ClockCommandRig rig(/*with_usb=*/false);
    rig.route("usb");  // no serial device: the clock cannot be reached at all
    // The app's own set-up runs here in place of tray_mute_entry, so the entry chosen below is the
    // one wired to the real handler.
    ASSERT_TRUE(setup_app(rig.app.view, {"en-US", "en-US", rig.app.state, &rig.app.runtime}));
    rig.app.state->device_state.write([](transport::DeviceState& d) {
        d.volume = 35;
        d.muted = false;
    });
    rig.app.view.clear_events();
    rig.app.view.fake_tray().choose(std::string(kTrayMuteId));
    // Choosing the entry gives no result to wait on, so the config event serves as the signal that
    // the change is through. The file is read only after it.
    ASSERT_TRUE(rig.app.view.wait_for_event("tabberly://device-config"));
    EXPECT_TRUE(config_file().audio.muted);
    EXPECT_EQ(config_file().audio.volume_pct, 35);
    EXPECT_GE(count_events(rig.app.view, "tabberly://state"), 1u);
    rig.app.view.run_pending();
    EXPECT_TRUE(rig.app.view.fake_tray().item(std::string(kTrayMuteId))->shown_checked());
    EXPECT_TRUE(rig.lan.requests().empty());
    EXPECT_TRUE(rig.mcp_requests().empty());
}

TEST(PlayClockChime, EveryKindReachesTheClock) {
    ClockCommandRig rig;
    struct Case {
        const char* chime;
        const char* sent;
    };
    // "click" is the one kind that is renamed, to "ptt". The empty string and the unknown
    // "fanfare" pass through unchanged, so the command leaves it to the clock to judge a kind.
    const Case cases[] = {{"done", "done"},         {"confirm", "confirm"}, {"critical", "critical"},
                          {"jinglet", "jinglet"},   {"click", "ptt"},       {"", ""},
                          {"fanfare", "fanfare"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chime);
        auto r = rig.call("play_clock_chime", {{"chime", c.chime}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], "usb");
        EXPECT_EQ(rig.mcp_requests().back(), (json{{"action", "chime"}, {"kind", c.sent}}));
    }
    // All seven cases count, the empty and unknown kinds too, which shows that each call was
    // carried out by the clock and not merely sent.
    EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.chimes; }), static_cast<int>(std::size(cases)));

    rig.route("http");
    auto r = rig.call("play_clock_chime", {{"chime", "click"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "http");
    EXPECT_EQ(json::parse(rig.lan.requests().back().body), (json{{"action", "chime"}, {"kind", "ptt"}}));
}

TEST(PlayClockChime, ClockRefusalIsTheCallsError) {
    ClockCommandRig rig;
    rig.route("usb");
    // Unlike an audio change, a chime has no local record to fall back on, so a rejected chime
    // must surface as the command's error.
    rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"chime"}; return 0; });
    auto r = rig.call("play_clock_chime", {{"chime", "done"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("unsupported_action"), std::string::npos) << r.error().text();
}

// ---- Speaking a text on the clock ----

// The rig with the fake cloud for cloud voices and the clock's audio set to
// the given voice kind.
struct SpeakRig : testing::CloudClockRig {
    SpeakRig() {
        app.state->settings.write([&](settings::DesktopSettings& s) { s.language = "en"; });
    }
    void cloud_voice(bool fallback_to_local) {
        // These three members together select a cloud voice: human speech, the cloud engine and a
        // voice id. The id returns in the voice label that the tests look for.
        app.state->device_config.change([](settings::DeviceConfigV1& c) {
            c.audio.sound_mode = settings::SoundMode::human;
            c.audio.voice_engine = settings::VoiceEngine::cloud;
            c.audio.tts_voice_id = "en-US-AvaNeural";
        }, state::DeviceConfigStore::Stamp::keep);
        app.state->settings.write([&](settings::DesktopSettings& s) { s.cloud_fallback_to_local = fallback_to_local; });
    }
    void serve_cloud(std::optional<std::string> credits) { serve_tts(0.4, std::move(credits)); }
    std::size_t spoken_clips() { return received("tts").size(); }
};

TEST(SpeakTtsToClock, BlankTextIsRefusedBeforeAnythingHappens) {
    SpeakRig rig;
    rig.cloud_voice(false);
    // The cloud is ready to answer, so the zero requests counted below show that the blank text
    // was stopped first and not that the service was missing.
    rig.serve_cloud("12");
    rig.app.view.clear_events();
    auto r = rig.call("speak_tts_to_clock", {{"text", " \t\n "}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TTS text is empty");
    EXPECT_EQ(rig.cloud.count("POST", "/api/v1/cloud/tts"), 0u);
    EXPECT_TRUE(rig.app.view.events().empty());
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(SpeakTtsToClock, CloudVoiceUpdatesTheCreditsAndNamesTheVoice) {
    SpeakRig rig;
    rig.cloud_voice(false);
    // The balance arrives as text with spaces around it and must still be read as the number 37,
    // both in the stored settings and in the event to the page.
    rig.serve_cloud(" 37 ");
    rig.app.view.clear_events();
    auto r = rig.call("speak_tts_to_clock", {{"text", " Build is green "}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["via"], "http");
    const std::string detail = (*r)["detail"];
    // Only the end of detail is fixed here: engine, voice id and language in brackets. The part
    // before it comes from the clock link.
    EXPECT_TRUE(detail.ends_with(" (Voice: vantrel_cloud:en-US-AvaNeural (en-US))")) << detail;
    EXPECT_EQ(rig.spoken_clips(), 1u);
    EXPECT_EQ(settings::settings_snapshot(rig.app.state->settings).cloud_credits_balance, 37);
    EXPECT_EQ(last_event(rig.app.view, "tabberly://settings")["cloud_credits_balance"], 37);
    EXPECT_EQ(count_events(rig.app.view, "tabberly://voice-fallback"), 0u);
}

TEST(SpeakTtsToClock, FallbackToTheLocalVoiceIsAnnounced) {
    SpeakRig rig;
    // Takes the place of the speech helper for as long as it lives, so the local voice can be made
    // without the real one. It must outlive the call below.
    testing::SpeechHelperStandIn helper;
    rig.cloud_voice(true);
    // The cloud answers the speech request with status 503 and an empty object, which is what
    // triggers the fallback allowed by cloud_voice(true).
    rig.cloud.set_fault("POST", "/api/v1/cloud/tts", {0, false, 503, std::string("{}"), -1});
    rig.app.view.clear_events();
    auto r = rig.call("speak_tts_to_clock", {{"text", "Deploy finished"}});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(count_events(rig.app.view, "tabberly://voice-fallback"), 1u);
    const json event = last_event(rig.app.view, "tabberly://voice-fallback");
    const std::string label = event["voice"];
    // Only the start of the label is fixed. The rest is taken from the event itself and then has
    // to appear unchanged in the reply's detail, so page and caller are told the same voice.
    EXPECT_TRUE(label.starts_with("macos-fallback")) << label;
    EXPECT_EQ(event, (json{{"kind", "tts"}, {"voice", label}}));
    EXPECT_TRUE(std::string((*r)["detail"]).ends_with(" (Voice: " + label + ")"));
    // No balance came with it: the settings stay as they were.
    EXPECT_EQ(count_events(rig.app.view, "tabberly://settings"), 0u);
    EXPECT_EQ(rig.spoken_clips(), 1u);
}

}  // namespace
}  // namespace vantrel::app
