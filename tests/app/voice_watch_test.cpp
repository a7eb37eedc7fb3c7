// The watch tick's local-talk upkeep and voice steps against the simulated
// clock over USB, one tick at a time, and the delivery of a recognised text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


#include "app/watch/device_watch.hpp"
#include "app/watch/local_talk_upkeep.hpp"
#include "app/watch/macro_action.hpp"
#include "assistant/local_talk_readiness.hpp"
#include "assistant/partner_dialogue.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "platform/events.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "sim/serial_sim.hpp"
#include "support/event_log.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/files.hpp"
#include "support/run_on_io.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Events = testing::EventLog;

// The application's state and a clock on USB, the fake recogniser hearing
// "open the window", and logging desktop tools.
struct TickRig {
    // Members are built in the order declared and destroyed in reverse, so the temporary home has
    // to come first: the steps below, from loading the state to opening the simulated port, run
    // while it exists.
    testing::TempHome home;
    testing::SilentMdnsPort mdns;
    testing::UsbFolder usb_folder;
    platform::FakeCredentialStore credentials;
    // Holds the address of the fake store above it, so it must be declared after that store and is
    // destroyed before it.
    testing::ScopedTools<const platform::CredentialStore*> credentials_installed{&credentials};
    testing::FakeToolDir tools;
    runtime::Runtime runtime;
    std::shared_ptr<state::AppState> state = load_app_state(mdns.settings());
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::SerialClockSim usb{model};
    // The initialiser uses both the folder and the simulator's port path, so this field has to
    // stay below usb_folder and usb.
    std::string port = usb_folder.link("ttyACM0", usb.port_path());
    Events events;
    // Shared and atomic because the window hook keeps its own reference to the counter and may add
    // to it from another thread than the one that reads it in the test.
    std::shared_ptr<std::atomic<int>> window_shown = std::make_shared<std::atomic<int>>(0);
    DeviceWatchContext watch;

    // Sets up everything a tick reads, but runs no tick. Each test can therefore still change the
    // clock or the settings before the watch sees them for the first time.
    TickRig(const std::string& variant, const std::string& version) {
        {
            // The block limits the lock to these two writes, so the model is free again before the
            // settings are saved.
            std::lock_guard lock(model->mutex);
            model->fw_variant = variant;
            model->fw_version = version;
        }
        // Pins the route to USB and recognition to the local engine, and turns off the fallbacks
        // and both ways of delivering text to the desktop. A test that needs one of these switches
        // it on itself, so a paste or a fallback event can be traced to that test's own change.
        change_settings([](settings::DesktopSettings& s) {
            s.transport_mode = "usb";
            s.preferred_usb_port.clear();
            s.asr_mode = settings::AsrMode::macos;
            s.asr_locale = "en-US";
            s.language = "en";
            s.cloud_fallback_to_local = false;
            s.whisper_fallback_on_unauth = false;
            s.paste_to_frontmost_cursor = false;
            s.auto_inject_terminal = false;
        });
        tools.use(tools.logging_tools());
        // Scripts the on-device result alone; a test that needs the server result or a denied
        // permission installs another fake over this one.
        platform::install_fake_speech_recognizer({.device = {.final_text = "open the window"}});
        ShellHooks hooks;
        // The init-capture copies the shared pointer, so the hook does not refer back to the rig.
        hooks.show_main_window = [n = window_shown] { ++*n; };
        watch = DeviceWatchContext{state, events.sink(), &runtime, hooks};
    }
    ~TickRig() {
        // The runtime stops first, so tasks a tick has left running are not still using the fake
        // recogniser when it is removed, nor the members that are destroyed after this body.
        runtime.shutdown();
        platform::uninstall_fake_speech_recognizer();
    }

    template <class F>
    void change_settings(F&& change) {
        // Works on a copy and saves the whole record, so fields the callback leaves alone keep
        // their current values. A failed ASSERT here returns from this function only; the calling
        // test carries on with the failure recorded.
        auto s = settings::settings_snapshot(state->settings);
        change(s);
        ASSERT_TRUE(settings::save_desktop_settings_record(state->settings, s));
    }
    // Runs a single tick on the runtime and lets the test look at the results straight after.
    // Turns and dialogues that a tick starts go on beyond it, and the tests wait for those with
    // eventually.
    void tick() { testing::run_on_io(runtime, device_watch_tick(watch)); }
    template <class F>
    auto with_model(F&& fn) {
        // The plain auto return type makes the result a copy, so no reference into the model
        // leaves the lock.
        std::lock_guard lock(model->mutex);
        return fn(*model);
    }
    std::vector<json> clock_requests(const std::string& action) {
        std::vector<json> out;
        // The log is copied under the lock and filtered after its release. The loop keeps the
        // temporary copy alive until it ends.
        for (const auto& r : with_model([](sim::ClockModel& m) { return m.mcp_log; }))
            if (r.value("action", "") == action) out.push_back(r);
        return out;
    }
    std::size_t settings_writes(const std::string& id) {
        // Reads the log of settings actions, which is separate from the request log that
        // clock_requests filters, and counts exact matches of the id.
        const auto log = with_model([](sim::ClockModel& m) { return m.action_log; });
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), id));
    }
    void forget() {
        with_model([](sim::ClockModel& m) { m.mcp_log.clear(); });
    }
    state::VoiceHistory history() { return state->voice_history.snapshot(); }
    std::vector<std::uint64_t> history_seqs() {
        std::vector<std::uint64_t> out;
        for (const auto& r : history()) out.push_back(r.seq);
        return out;
    }
    transport::DeviceState published() {
        // The clone is made inside the read callback, so the test gets its own copy and not a view
        // of state that a later tick may change.
        return state->device_state.read([](const transport::DeviceState& d) { return transport::device_state_clone(d); });
    }
};

// ---- Voice clips ----


struct VoiceRig : TickRig {
    // A variant that is not the macro deck, so a recognised clip stays pending until the user
    // decides on the clock.
    VoiceRig() : TickRig("orb-clock", "2.4.1") {}
};

// The very first tick both initialises the watch's memory and takes a clip that is already
// waiting. The state must match exactly: lower-case "clip_ready" counts as not ready.
TEST(VoiceClipTick, AClipReadyAtStartUpIsTakenOtherStatesAreNot) {
    struct Case {
        const char* voice_state;
        bool taken;
    };
    for (const Case& c : {Case{"CLIP_READY", true}, Case{"IDLE", false}, Case{"clip_ready", false}}) {
        SCOPED_TRACE(c.voice_state);
        VoiceRig t;
        t.with_model([&](sim::ClockModel& m) {
            m.raise_voice_clip(7);
            // Written after the raise, so the state of the case is the one that stands while the
            // clip number is 7 in all three cases.
            m.voice_state = c.voice_state;
        });
        t.tick();
        // Checked before the branch, since the memory must be initialised even when no clip is
        // taken.
        EXPECT_TRUE(t.state->device_watch_memory.with([](state::DeviceWatchMemory& m) { return m.initialised; }));
        if (!c.taken) {
            EXPECT_TRUE(t.history().empty());
            EXPECT_TRUE(t.clock_requests("voice_pull").empty());
            continue;
        }
        const auto h = t.history();
        ASSERT_EQ(h.size(), 1u);
        const auto& r = h[0];
        EXPECT_EQ(r.seq, 7u);
        EXPECT_EQ(r.transcript, "open the window");
        EXPECT_EQ(r.asr_engine, "macos-speech (en-US, on-device)");
        EXPECT_EQ(r.decision, "pending");
        EXPECT_FALSE(r.delivered);
        EXPECT_EQ(r.error, std::nullopt);
        EXPECT_EQ(r.sample_count, 16000u);
        // The two figures belong together: 16000 samples lasting 1000 ms mean 16 samples per
        // millisecond, or 16 kHz.
        EXPECT_EQ(r.duration_ms, 1000u);
        const fs::path wav = settings::recordings_dir() / "clip_7.wav";
        EXPECT_EQ(r.wav_path, wav.string());
        struct stat st{};
        ASSERT_EQ(::stat(wav.c_str(), &st), 0);
        // The mask drops the file type bits. Recordings are readable and writable by their owner
        // alone, and the folder checked next is closed to others as well.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(settings::recordings_dir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The history on disk must equal the one in memory after the same tick, so a restart would
        // lose nothing of this record.
        EXPECT_EQ(state::load_voice_history(), h);
        ASSERT_EQ(t.events.of(platform::kEventVoiceHistory).size(), 1u);
        // The clock shows the transcript for the user to confirm.
        const auto shown = t.clock_requests("voice_transcript");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["text"], "open the window");
        EXPECT_TRUE(t.clock_requests("notify").empty());
    }
}

TEST(VoiceClipTick, OnlyANumberAboveTheLastOneIsTaken) {
    VoiceRig t;
    // Sets the number without raising a clip, so the first tick has nothing to pull and just
    // remembers 7.
    t.with_model([](sim::ClockModel& m) { m.voice_clip_seq = 7; });
    t.tick();  // the first tick takes 7 as seen
    // The drop to 5 must not lower the remembered number: if it did, 6 would then look new, and so
    // would the final 7.
    for (std::uint64_t seq : {7u, 5u, 6u, 7u}) {
        t.with_model([&](sim::ClockModel& m) { m.voice_clip_seq = seq; });
        t.tick();
    }
    EXPECT_TRUE(t.history().empty());
    EXPECT_TRUE(t.clock_requests("voice_pull").empty());
    t.with_model([](sim::ClockModel& m) { m.raise_voice_clip(8); });
    t.tick();
    // The second tick sees clip 8 again and must not add it twice.
    t.tick();
    EXPECT_EQ(t.history_seqs(), std::vector<std::uint64_t>{8});
}

TEST(VoiceClipTick, HistoryKeepsFortyNewestFirst) {
    VoiceRig t;
    t.tick();
    // Fills the history directly, without the clock, up to its limit of 40. Clip 41 then pushes
    // out number 1, which leaves 41 at the front and 2 at the back.
    for (std::uint64_t seq = 1; seq <= 40; ++seq) {
        state::VoiceClipRecord r;
        r.seq = seq;
        r.decision = "pending";
        state::add_voice_clip(t.watch.app, t.state->voice_history, r);
    }
    t.with_model([](sim::ClockModel& m) { m.raise_voice_clip(41); });
    t.tick();
    const auto seqs = t.history_seqs();
    ASSERT_EQ(seqs.size(), 40u);
    EXPECT_EQ(seqs.front(), 41u);
    EXPECT_EQ(seqs.back(), 2u);
}

// The fallback has two visible effects: an event for the page, and a normal history record holding
// the locally recognised text.
TEST(VoiceClipTick, CloudRecognitionThatFellBackTellsThePage) {
    VoiceRig t;
    t.change_settings([](settings::DesktopSettings& s) {
        s.asr_mode = settings::AsrMode::vantrel_cloud;
        s.cloud_api_token.clear();  // the cloud refuses without a sign-in
        s.cloud_fallback_to_local = true;
    });
    t.tick();
    t.with_model([](sim::ClockModel& m) { m.raise_voice_clip(3); });
    t.tick();
    const auto fallback = t.events.of(platform::kEventVoiceFallback);
    ASSERT_EQ(fallback.size(), 1u);
    // The engine name in the event marks the fallback; a clip recognised locally by choice is
    // labelled "macos-speech (en-US, on-device)" instead.
    EXPECT_EQ(fallback[0], (json{{"kind", "asr"}, {"engine", "macos-fallback (en-US)"}}));
    ASSERT_EQ(t.history().size(), 1u);
    EXPECT_EQ(t.history()[0].transcript, "open the window");
}

TEST(VoiceClipTick, NothingHeardGivesANoticeOnTheClock) {
    struct Case {
        const char* language;
        bool denied;
        bool muted;
        const char* notice;
    };
    // The language picks the wording, with zh-CN and zh-Hans both giving simplified and zh-TW
    // traditional characters. Denied permission and silence have separate messages, and muting is
    // varied to show that it affects the chime and not the notice.
    const Case cases[] = {
        {"en", true, false, "⚠ Speech recognition unauthorized: click Allow in macOS prompt or authorize in App"},
        {"zh-CN", true, false, "⚠ 语音识别未授权：请在 Mac 权限弹窗点【允许】或在客户端点授权"},
        {"zh-TW", true, true, "⚠ 語音識別未授權：請在 Mac 權限彈窗點【允許】或在桌面端點授權"},
        {"en", false, false, "⚠ No clear speech detected, please speak closer to the clock mic"},
        {"zh-Hans", false, true, "⚠ 未识别到清晰语音，请靠近闹钟麦克风重说"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.denied ? " denied" : " silent") + (c.muted ? " muted" : ""));
        VoiceRig t;
        t.change_settings([&](settings::DesktopSettings& s) { s.language = c.language; });
        if (c.denied) platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied});
        else platform::install_fake_speech_recognizer({.device = {.final_text = "  "}, .server = {.final_text = " "}});
        t.with_model([&](sim::ClockModel& m) { m.muted = c.muted; });
        // This tick runs before the clip is raised, so the clip arrives at a watch that is already
        // initialised.
        t.tick();
        t.with_model([](sim::ClockModel& m) { m.raise_voice_clip(2); });
        t.tick();

        const auto h = t.history();
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].transcript, "");
        EXPECT_EQ(h[0].asr_engine, "macos");
        EXPECT_EQ(h[0].error, c.denied ? "speech_not_authorized: status=denied" : "recognition_failed: empty_transcription");
        // A failed recognition is still recorded, with its error and an empty transcript, and
        // counts as undecided.
        EXPECT_EQ(h[0].decision, "pending");
        EXPECT_EQ(t.clock_requests("voice_clear").size(), 1u);
        const auto notices = t.clock_requests("notify");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0]["message"], c.notice);
        const auto chimes = t.clock_requests("chime");
        // A muted clock still shows the notice but makes no sound.
        EXPECT_EQ(chimes.size(), c.muted ? 0u : 1u);
        // The window is brought up for a missing permission, which the user can grant there;
        // silence does not interrupt the user.
        EXPECT_EQ(*t.window_shown, c.denied ? 1 : 0);
        EXPECT_TRUE(t.clock_requests("voice_transcript").empty());
    }
}

TEST(VoiceClipTick, PartnerDialogueStartsOneTaskPerClip) {
    VoiceRig t;
    auto waiting = [&](std::uint64_t clip) {
        t.with_model([&](sim::ClockModel& m) { m.start_partner_dialogue(clip); });
    };
    // Each dialogue here ends with one error event, so this running total stands for the number of
    // dialogues started so far.
    auto errors = [&] { return t.events.of(assistant::kPartnerConversationErrorEvent).size(); };
    waiting(3);
    t.tick();
    // The dialogue ends on its own (no brain signed in) and releases the clock.
    ASSERT_TRUE(testing::eventually([&] { return errors() == 1; }));
    waiting(3);
    t.tick();  // the same clip again: nothing new
    // Listening again makes the watch forget the clip it has handled, so number 3 can start a
    // second dialogue.
    t.with_model([](sim::ClockModel& m) { m.partner_dialogue_state = "LISTENING"; });
    t.tick();  // re-armed
    waiting(3);
    t.tick();
    ASSERT_TRUE(testing::eventually([&] { return errors() == 2; }));
    // A different number needs no listening state in between.
    waiting(4);
    t.tick();
    ASSERT_TRUE(testing::eventually([&] { return errors() == 3; }));
    // The tick itself pulled no clip during the dialogue.
    EXPECT_TRUE(t.history().empty());
}

// The text edited or shown on the clock wins over the stored transcript, and surrounding blanks
// are trimmed: " hello there " is delivered as "hello there". With an empty clock text the stored
// words are used.
TEST(VoiceClipTick, SendDecisionDeliversTheTextAndMarksTheRecord) {
    struct Case {
        const char* name;
        std::string clock_text;   // what the clock shows
        std::string stored_text;  // the record's transcript
        bool delivered;
        std::string pasted;
    };
    const Case cases[] = {
        {"clock text", " hello there ", "stored words", true, "hello there"},
        {"stored text", "", "stored words", true, "stored words"},
        {"no text at all", "", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceRig t;
        // This variant pastes only when the setting asks for it, and the rig turns it off.
        t.change_settings([](settings::DesktopSettings& s) { s.paste_to_frontmost_cursor = true; });
        state::VoiceClipRecord r;
        r.seq = 5;
        r.transcript = c.stored_text;
        r.wav_path = "/clips/clip_5.wav";
        r.decision = "pending";
        state::add_voice_clip(t.watch.app, t.state->voice_history, r);
        // The clock reports the same number as the seeded record, which ties the coming decision
        // to that record. Being seen on the first tick, it is not taken as a new clip.
        t.with_model([](sim::ClockModel& m) { m.voice_clip_seq = 5; });
        t.tick();
        t.with_model([&](sim::ClockModel& m) {
            m.voice_decision_seq = 1;
            m.voice_decision = "SEND";
            m.voice_transcript = c.clock_text;
        });
        t.tick();
        const auto h = t.history();
        ASSERT_EQ(h.size(), 1u);
        // The decision is stored in lower case and is kept even when there was no text to deliver;
        // that case is not an error, just undelivered.
        EXPECT_EQ(h[0].decision, "send");
        EXPECT_EQ(h[0].delivered, c.delivered);
        EXPECT_EQ(h[0].error, std::nullopt);
        EXPECT_EQ(t.clock_requests("voice_clear").size(), 1u);
        if (c.delivered) {
            EXPECT_EQ(t.tools.read("xclip.stdin"), c.pasted);
            auto inbox = lan_realtime::read_voice_inbox_json(testing::read_file(lan_realtime::voice_inbox_path()));
            ASSERT_TRUE(inbox);
            ASSERT_TRUE(inbox->latest);
            EXPECT_EQ(inbox->latest->text, c.pasted);
            // The inbox entry carries the recording's path from the history record, not from the
            // clock.
            EXPECT_EQ(inbox->latest->audio_path, "/clips/clip_5.wav");
        } else {
            EXPECT_FALSE(t.tools.exists("xclip.stdin"));
        }
        // The same decision number again: nothing more.
        t.tick();
        EXPECT_EQ(t.clock_requests("voice_clear").size(), 1u);
    }
}

TEST(VoiceClipTick, MacroDeckClipIsDeliveredAtOnce) {
    // The mixed-case name must still be recognised as the macro deck.
    TickRig t("Keyloft-Macro", "1.2.0");
    t.tick();
    t.with_model([](sim::ClockModel& m) { m.raise_voice_clip(2); });
    t.tick();
    const auto h = t.history();
    ASSERT_EQ(h.size(), 1u);
    // No decision was set on the clock: for this variant the tick itself marks the clip as sent.
    EXPECT_EQ(h[0].decision, "send");
    EXPECT_TRUE(h[0].delivered);
    EXPECT_EQ(h[0].transcript, "open the window");
    // Pasted at the cursor although the setting is off; nothing shown on the clock.
    EXPECT_EQ(t.tools.read("xclip.stdin"), "open the window");
    EXPECT_TRUE(t.clock_requests("voice_transcript").empty());
    auto inbox = lan_realtime::read_voice_inbox_json(testing::read_file(lan_realtime::voice_inbox_path()));
    ASSERT_TRUE(inbox && inbox->latest);
    EXPECT_EQ(inbox->latest->text, "open the window");
    EXPECT_EQ(inbox->latest->clip_seq, 2u);
}

// ---- Delivery ----

TEST(RunMacroAction, BlankLinesDoNothing) {
    testing::FakeToolDir tools;
    tools.use(tools.logging_tools());
    settings::DesktopSettings s;
    // Both delivery settings are on, so the blank text is the sole reason that nothing is pasted.
    s.paste_to_frontmost_cursor = true;
    s.auto_inject_terminal = true;
    for (const char* text : {"", " \n\t\n ", "\r\n\r\n"}) {
        auto r = run_macro_action("parlo-clock", text, s);
        ASSERT_TRUE(r);
        // Success without a value means there was nothing to do, which is different from an error.
        EXPECT_EQ(*r, std::nullopt);
    }
    EXPECT_FALSE(tools.exists("xclip.stdin"));
}

TEST(RunMacroAction, WhereTheTextGoes) {
    struct Case {
        const char* variant;
        bool paste_setting;
        bool inject_setting;
        bool pasted;
    };
    // The macro variant pastes whatever the settings say, and its name is compared without regard
    // to case or outer blanks. It must match as a whole: "keyloft-macro-2" is treated like any
    // other clock and follows the paste setting.
    const Case cases[] = {
        {"KEYLOFT-MACRO ", false, false, true},
        {"keyloft-macro", false, true, true},
        {"parlo-clock", true, false, true},
        {"parlo-clock", false, false, false},
        {"keyloft-macro-2", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        // A new folder for each case, so a paste logged by an earlier case cannot be mistaken for
        // one here.
        testing::FakeToolDir tools;
        tools.use(tools.logging_tools());
        settings::DesktopSettings s;
        s.paste_to_frontmost_cursor = c.paste_setting;
        s.auto_inject_terminal = c.inject_setting;
        auto r = run_macro_action(c.variant, "  first line \n\n second  ", s);
        ASSERT_TRUE(r) << r.error().text();
        if (c.pasted) {
            EXPECT_EQ(*r, "Code");
            // Each line is trimmed and empty ones are dropped, while the break between the
            // remaining lines is kept.
            EXPECT_EQ(tools.read("xclip.stdin"), "first line\nsecond");
        } else {
            EXPECT_EQ(*r, std::nullopt);
            EXPECT_FALSE(tools.exists("xclip.stdin"));
        }
    }
}

// ---- Local talk ----

struct TalkRig : TickRig {
    explicit TalkRig(const std::string& version = "1.0.6") : TickRig("parlo-clock", version) {}

    // Empty until the watch has made its first attempt to send a pairing key.
    std::optional<state::PairingKeyAttempt> throttle() { return state->pairing_key_throttle.get(); }
};

TEST(LocalTalkTick, FirmwareOneZeroFiveAnnouncesOverUsbOnlyWithoutAKey) {
    TalkRig t("1.0.5");
    t.tick();
    const auto announced = t.clock_requests("local_talk_host");
    ASSERT_EQ(announced.size(), 1u);
    const std::string host_state = announced[0].value("state", "");
    // Which of the two states is announced depends on the machine running the test, so either
    // passes; the published state must then be the same one.
    EXPECT_TRUE(host_state == "ready" || host_state == "model_unavailable") << host_state;
    EXPECT_EQ(t.published().local_talk_host_state, host_state);
    EXPECT_EQ(t.settings_writes("LOCAL_INTERCOM_KEY"), 0u);
    // No key may even be created for this firmware, let alone sent.
    EXPECT_FALSE(assistant::read_clock_pairing_key("a4:cf:12:0b:9e:01"));
    EXPECT_FALSE(t.published().local_talk_lan_ready);
}

TEST(LocalTalkTick, PairingKeyGoesOverUsbWithTheMacInUpperCase) {
    TalkRig t;
    t.tick();
    ASSERT_EQ(t.settings_writes("LOCAL_INTERCOM_KEY"), 1u);
    // The key is looked up under the lower-case address, while the payload sent to the clock
    // spells the same address in upper case.
    const auto key = assistant::read_clock_pairing_key("a4:cf:12:0b:9e:01");
    ASSERT_TRUE(key);
    const json sent = t.with_model([](sim::ClockModel& m) { return m.intercom_key_payload; });
    EXPECT_EQ(sent, (json{{"device_mac", "A4:CF:12:0B:9E:01"}, {"key", *key}}));
    EXPECT_EQ(key->size(), 64u);
    // The clock still reports not ready: within 30 s nothing more.
    t.tick();
    EXPECT_EQ(t.settings_writes("LOCAL_INTERCOM_KEY"), 1u);
    // Moves the last attempt back by 31 s instead of waiting. The first tick must have recorded an
    // attempt, because the optional is dereferenced unchecked.
    t.state->pairing_key_throttle.with([](std::optional<state::PairingKeyAttempt>& a) { a->at -= 31s; });
    t.tick();
    EXPECT_EQ(t.settings_writes("LOCAL_INTERCOM_KEY"), 2u);
    EXPECT_EQ(t.with_model([](sim::ClockModel& m) { return m.intercom_key; }), *key);  // the same key again
}

TEST(LocalTalkTick, MalformedMacSendsNothingAndRetriesAfterThirtySeconds) {
    // Without separators, with five groups instead of six, and with dashes in place of colons.
    for (const char* mac : {"a4cf120b9e01", "a4:cf:12:0b:9e", "a4-cf-12-0b-9e-01"}) {
        SCOPED_TRACE(mac);
        TalkRig t;
        t.with_model([&](sim::ClockModel& m) { m.device_mac = mac; });
        t.tick();
        const auto first = t.throttle();
        // The attempt is recorded although nothing was sent, so a bad address is not examined
        // afresh on every tick.
        ASSERT_TRUE(first);
        t.tick();
        ASSERT_TRUE(t.throttle());
        EXPECT_EQ(t.throttle()->at, first->at);  // not tried again yet
        // The two shifts bracket the 30 s limit: after 29 s the recorded time must stay as it is,
        // and 2 s more bring it to 31 s, when a new attempt is due.
        t.state->pairing_key_throttle.with([](std::optional<state::PairingKeyAttempt>& a) { a->at -= 29s; });
        const auto aged29 = t.throttle()->at;
        t.tick();
        EXPECT_EQ(t.throttle()->at, aged29);
        t.state->pairing_key_throttle.with([](std::optional<state::PairingKeyAttempt>& a) { a->at -= 2s; });
        const auto aged31 = t.throttle()->at;
        t.tick();
        // A new attempt stores the current time, which is later than the value that was moved
        // back.
        EXPECT_GT(t.throttle()->at, aged31);  // tried again
        EXPECT_EQ(t.settings_writes("LOCAL_INTERCOM_KEY"), 0u);
    }
}

TEST(LocalTalkTick, RoleFollowsTheCompanionAndItsName) {
    struct Case {
        const char* version;
        const char* nickname;
        std::optional<std::string> display_name;  // none: not sent
    };
    const std::string long_name = "Fox\r\nthe " + std::string(20, 'x') + "狐狸狐狸狐狸狐狸";  // 3+1+4+20+24 bytes
    const Case cases[] = {
        {"1.0.6", "Fox", std::nullopt},
        {"1.0.7", "Fox", "Fox"},
        {"1.0.7", long_name.c_str(), "Fox  the " + std::string(20, 'x') + "狐狸狐狸狐狸"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.nickname);
        TalkRig t(c.version);
        testing::use_only_companion(*t.state, "fox", c.nickname);
        // The clock starts with a different role, so the tick has a reason to send one.
        t.with_model([](sim::ClockModel& m) { m.local_talk_role = "nova"; });
        t.tick();
        const auto roles = t.clock_requests("local_talk_role");
        ASSERT_EQ(roles.size(), 1u);
        json expected{{"action", "local_talk_role"}, {"role", settings::persona_key_for_avatar("fox")}};
        if (c.display_name) expected["display_name"] = *c.display_name;
        // Compares the whole request, so a display name sent to firmware 1.0.6 would fail here.
        EXPECT_EQ(roles[0], expected);
        if (c.display_name) {
            EXPECT_LE(c.display_name->size(), kLocalTalkDisplayNameMaxBytes);
        }
        // The clock took it: not sent again.
        t.tick();
        EXPECT_EQ(t.clock_requests("local_talk_role").size(), 1u);
    }
}

TEST(LocalTalkTick, CustomAvatarGetsNoRole) {
    TalkRig t("1.0.7");
    testing::use_only_companion(*t.state, "custom", "Custom");
    // Checks the premise first: the avatar has to map to the custom role, or the empty log below
    // would prove nothing.
    ASSERT_EQ(settings::persona_key_for_avatar("custom"), kCustomAvatarRole);
    t.with_model([](sim::ClockModel& m) { m.local_talk_role = "nova"; });
    t.tick();
    EXPECT_TRUE(t.clock_requests("local_talk_role").empty());
}

// An unknown AI service ends every turn right after its pull, with a finish
// for its seq (the clock then reports 0 again).
struct TurnRig : TalkRig {
    TurnRig() : TalkRig("1.0.5") {
        change_settings([](settings::DesktopSettings& s) { s.ai_service = util::TextEnum<settings::AiService>::from_text("OpenAI"); });
    }
    void clock_waits(std::uint64_t seq) {
        with_model([&](sim::ClockModel& m) {
            // Zero means that nothing is waiting, so it sets the number without starting a
            // recording.
            if (seq == 0) m.local_talk_seq = 0;
            else m.start_local_talk(seq, "usb");
        });
    }
    // Turns started for `seq`: the first piece of its recording pulled.
    std::size_t turns(std::uint64_t seq) {
        std::size_t n = 0;
        // A recording may be pulled in several pieces, so counting offset 0 alone gives one per
        // turn. The default offset of 1 keeps a request without that field out of the count.
        for (const auto& p : clock_requests("local_talk_pull")) n += p.value("seq", 0u) == seq && p.value("offset", 1u) == 0;
        return n;
    }
    std::size_t finishes(std::uint64_t seq) {
        std::size_t n = 0;
        // Matches the whole request, so a finish that reports success or carries another field is
        // not counted.
        for (const auto& f : clock_requests("local_talk_finish")) n += f == json{{"action", "local_talk_finish"}, {"ok", false}, {"seq", seq}};
        return n;
    }
};

TEST(LocalTalkTick, TheSameSequenceNumberStartsOneTurn) {
    TurnRig t;
    t.clock_waits(5);
    t.tick();
    // The turn outlives the tick. Waiting for its finish ensures that the repeats below meet an
    // idle clock and are refused for their number, not because a turn is still running.
    ASSERT_TRUE(testing::eventually([&] { return t.finishes(5) == 1; }));
    for (int i = 0; i < 2; ++i) {
        // The finish has set the clock back to 0, so 5 is put up again before the tick; the watch
        // never sees the 0 in between.
        t.clock_waits(5);
        t.tick();
    }
    // Another number: its turn follows any the repeats would have started.
    t.clock_waits(6);
    t.tick();
    ASSERT_TRUE(testing::eventually([&] { return t.finishes(6) == 1; }));
    // Counted after turn 6 has finished, when a turn wrongly started by a repeat would already
    // have pulled its first piece.
    EXPECT_EQ(t.turns(5), 1u);
    EXPECT_EQ(t.turns(6), 1u);
}

TEST(LocalTalkTick, ZeroReArmsTheSameNumber) {
    TurnRig t;
    t.clock_waits(5);
    t.tick();
    ASSERT_TRUE(testing::eventually([&] { return t.finishes(5) == 1; }));
    t.clock_waits(0);
    // This tick lets the watch see the 0, which is what separates this test from the one above and
    // makes the next 5 count as new.
    t.tick();
    t.clock_waits(5);
    t.tick();
    // The count is cumulative, so 2 means one finish for each of the two turns.
    ASSERT_TRUE(testing::eventually([&] { return t.finishes(5) == 2; }));
    EXPECT_EQ(t.turns(5), 2u);
}

}  // namespace
}  // namespace vantrel::app
