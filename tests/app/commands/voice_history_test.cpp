// The voice history commands through the command table: the list, a second
// recognition of a clip and its delivery by hand.
#include <gtest/gtest.h>

#include "lan_realtime/injection_rig.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "platform/events.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "settings/settings_store.hpp"
#include "sim/lan_http_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_tools.hpp"
#include "support/files.hpp"
#include "support/speech_fixtures.hpp"
#include "state/voice_history.hpp"
#include "util/json.hpp"

namespace vantrel::app {
namespace {

using testing::AppFixture;

// Builds a pending record whose time and path follow from seq. The digit is appended to "08:09:1",
// so seq must stay between 0 and 9: 3 gives 08:09:13, while 12 would give the malformed 08:09:112.
state::VoiceClipRecord clip(std::uint64_t seq, std::string transcript) {
    state::VoiceClipRecord r;
    r.seq = seq;
    r.timestamp_iso = "2025-03-01T08:09:1" + std::to_string(seq);
    r.wav_path = "/h/.vantrel/recordings/clip_" + std::to_string(seq) + ".wav";
    r.sample_count = 32000;
    // 32000 samples come to 2000 ms, that is 16 samples per millisecond, as the expected JSON
    // below spells out.
    r.duration_ms = state::voice_clip_duration_ms(32000);
    r.transcript = std::move(transcript);
    r.asr_engine = "pocketsphinx";
    r.decision = "pending";
    return r;
}

TEST(GetVoiceHistory, IsAnImmediateCommandWithoutArguments) {
    AppFixture f;
    // Looks at the table entry without running the command, since the kind and the argument list
    // cannot be seen from an answer.
    const CommandSpec* spec = f.table->find("get_voice_history");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->kind, CommandKind::immediate);
    EXPECT_TRUE(spec->args.empty());
}

TEST(GetVoiceHistory, AnswersAnEmptyArrayForANewHome) {
    AppFixture f;
    auto r = f.call("get_voice_history");
    ASSERT_TRUE(r) << r.error().text();
    // An empty history is an empty array, not null or an error, so the caller can always iterate
    // over it.
    EXPECT_EQ(*r, "[]");
}

TEST(GetVoiceHistory, AnswersTheLiveListNewestFirst) {
    AppFixture f;
    state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(1, "first"));
    state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(2, "第二"));
    // An argument that the command does not declare is ignored and does not make the call fail.
    auto r = f.call("get_voice_history", {{"ignored", true}});
    ASSERT_TRUE(r) << r.error().text();
    // Compared as text, which fixes the key order, the unescaped UTF-8 transcript and an error key
    // that is present as null when there is none.
    EXPECT_EQ(*r,
              R"([{"seq":2,"timestamp_iso":"2025-03-01T08:09:12","wav_path":"/h/.vantrel/recordings/clip_2.wav",)"
              R"("sample_count":32000,"duration_ms":2000,"transcript":"第二","asr_engine":"pocketsphinx",)"
              R"("decision":"pending","delivered":false,"error":null},)"
              R"({"seq":1,"timestamp_iso":"2025-03-01T08:09:11","wav_path":"/h/.vantrel/recordings/clip_1.wav",)"
              R"("sample_count":32000,"duration_ms":2000,"transcript":"first","asr_engine":"pocketsphinx",)"
              R"("decision":"pending","delivered":false,"error":null}])");
    // The answer is a copy: a later change shows in the next answer only.
    state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(3, "third"));
    auto again = f.call("get_voice_history");
    ASSERT_TRUE(again);
    EXPECT_EQ(util::Json::parse(*again).size(), 3u);
    EXPECT_EQ(util::Json::parse(*r).size(), 2u);
}

// The fixture with a clock on the LAN (for the transcript push), the fake
// recogniser and a clip on disk.
struct HistoryCommands : ::testing::Test {
    AppFixture f;
    // Members are built in the order declared: the model must exist before the LAN simulator that
    // takes it, and the fixture's home before the clip that is placed in it.
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};
    std::filesystem::path wav = testing::goforward_wav(f.home.path());
    testing::FakeToolDir tools;

    void SetUp() override {
        // The logging tools stand in for the desktop programs and record what they are given, so a
        // test can tell from xclip.stdin whether anything was pasted.
        tools.use(tools.logging_tools());
        // Sends the transcript push to the LAN simulator and recognition to the fake. With both
        // fallbacks off, a recogniser failure reaches the caller as it is; with auto inject off, a
        // resend goes to the inbox file.
        f.state->settings.write([&](settings::DesktopSettings& s) {
            s.transport_mode = "http";
            s.clock_url = lan.base_url();
            s.asr_mode = settings::AsrMode::macos;
            s.asr_locale = "en-US";
            s.language = "en";
            s.auto_inject_terminal = false;
            s.cloud_fallback_to_local = false;
            s.whisper_fallback_on_unauth = false;
        });
        platform::install_fake_speech_recognizer({.device = {.final_text = "turn the lights off"}});
        // Clip 3 gets an error, a decision and a delivered flag that differ from the helper's
        // defaults, so the tests can see which fields a command changes and which it leaves.
        state::VoiceClipRecord r = clip(3, "old words");
        r.wav_path = wav.string();
        r.error = "boom";
        r.decision = "send";
        r.delivered = true;
        state::add_voice_clip(f.view.event_sink(), f.state->voice_history, r);
        // Clip 4 has no transcript and serves the test where there is nothing to send.
        state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(4, ""));
        // Adding the clips publishes history events; clearing them lets each test count from zero.
        f.view.clear_events();
    }
    void TearDown() override { platform::uninstall_fake_speech_recognizer(); }

    state::VoiceHistory history() { return f.state->voice_history.snapshot(); }
    // Returns a copy of the stored record. An unknown seq marks the test as failed and yields a
    // default record, so the caller's remaining checks still run.
    state::VoiceClipRecord record(std::uint64_t seq) {
        for (const auto& r : history())
            if (r.seq == seq) return r;
        ADD_FAILURE() << "no record " << seq;
        return {};
    }
    std::size_t history_events() {
        std::size_t n = 0;
        // The comparison adds 1 for a history event and 0 for any other.
        for (const auto& e : f.view.events()) n += e.name == platform::kEventVoiceHistory;
        return n;
    }
    // Keeps only the transcript posts, since the clock may receive other requests during the same
    // command.
    std::vector<util::Json> transcripts_on_clock() {
        std::vector<util::Json> out;
        for (const auto& q : lan.requests())
            if (q.method == "POST" && q.path == "/api/v1/agent/voice/transcript") out.push_back(util::Json::parse(q.body));
        return out;
    }
    // Reads the inbox back from disk, so the tests check what was really written. If it does not
    // parse, the test is marked failed and an empty inbox is returned, whose latest entry the
    // callers check before use.
    lan_realtime::VoiceInboxFile inbox() {
        auto read = lan_realtime::read_voice_inbox_json(testing::read_file(lan_realtime::voice_inbox_path()));
        EXPECT_TRUE(read);
        return read ? *read : lan_realtime::VoiceInboxFile{};
    }
};

TEST_F(HistoryCommands, UnknownClipIsRefusedByBoth) {
    const auto before = history();
    for (const char* name : {"retranscribe_voice_clip", "resend_voice_to_terminal"}) {
        // Only clips 3 and 4 exist, so 9 has a valid type but no record, unlike the argument
        // errors at the end.
        auto r = f.call(name, {{"seq", 9}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), "Voice clip #9 not found");
    }
    EXPECT_EQ(history(), before);
    EXPECT_EQ(history_events(), 0u);
    EXPECT_FALSE(std::filesystem::exists(lan_realtime::voice_inbox_path()));
    // A missing or mistyped seq is the framework's argument error.
    EXPECT_FALSE(f.call("retranscribe_voice_clip", util::Json::object()));
    // The text "3" is not converted to a number, even though clip 3 exists.
    EXPECT_FALSE(f.call("resend_voice_to_terminal", {{"seq", "3"}}));
}

TEST_F(HistoryCommands, RetranscriptionUpdatesTextAndEngineAndTellsTheClock) {
    auto r = f.call("retranscribe_voice_clip", {{"seq", 3}});
    ASSERT_TRUE(r) << r.error().text();
    const auto answer = util::Json::parse(*r);
    EXPECT_EQ(answer["transcript"], "turn the lights off");
    // The engine label carries the configured locale and replaces the "pocketsphinx" that the
    // record started with.
    EXPECT_EQ(answer["asr_engine"], "macos-speech (en-US, on-device)");
    EXPECT_TRUE(answer["error"].is_null());
    // Decision and delivery stay.
    EXPECT_EQ(answer["decision"], "send");
    EXPECT_EQ(answer["delivered"], true);

    const auto stored = record(3);
    EXPECT_EQ(stored.transcript, "turn the lights off");
    EXPECT_EQ(stored.error, std::nullopt);
    // Loading the history again must give the same list as the one in memory, so the update was
    // saved as well as applied.
    EXPECT_EQ(state::load_voice_history(), history());
    EXPECT_EQ(history_events(), 1u);
    const auto pushed = transcripts_on_clock();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["text"], "turn the lights off");
}

TEST_F(HistoryCommands, FailedRetranscriptionChangesNothing) {
    // Replaces the working fake from SetUp with one that refuses. Since the fallbacks are off, no
    // other engine can hide the refusal.
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied});
    const auto before = history();
    auto r = f.call("retranscribe_voice_clip", {{"seq", 3}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "speech_not_authorized: status=denied");
    EXPECT_EQ(history(), before);
    EXPECT_EQ(history_events(), 0u);
    EXPECT_TRUE(transcripts_on_clock().empty());
}

TEST_F(HistoryCommands, ResendPicksTheTextAndMarksTheRecordManual) {
    struct Case {
        const char* name;
        std::optional<std::string> override_text;
        std::string sent;
    };
    // The override wins once it is trimmed, so " word " is sent as "word". An override that trims
    // to nothing counts as absent, and the stored transcript is sent.
    const Case cases[] = {
        {"spaces around a word", " word ", "word"},
        {"blank override", "   ", "old words"},
        {"no override", std::nullopt, "old words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        util::Json args{{"seq", 3}};
        // Without an override the key is left out altogether, not sent as null.
        if (c.override_text) args["textOverride"] = *c.override_text;
        auto r = f.call("resend_voice_to_terminal", args);
        ASSERT_TRUE(r) << r.error().text();
        // Nothing pasted: the inbox is the target.
        EXPECT_EQ(util::Json::parse(*r), "Delivered to voice_inbox.json and saved to ~/.vantrel/voice_inbox.json");
        EXPECT_FALSE(tools.exists("xclip.stdin"));
        const auto latest = inbox().latest;
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->text, c.sent);
        EXPECT_EQ(latest->clip_seq, 3u);
        EXPECT_EQ(latest->audio_path, wav.string());
        const auto stored = record(3);
        // The text that was sent replaces the stored transcript, so an override is kept in the
        // history; that is why the loop restores the old words at its end.
        EXPECT_EQ(stored.transcript, c.sent);
        EXPECT_EQ(stored.decision, "manual");
        EXPECT_TRUE(stored.delivered);
        EXPECT_EQ(stored.error, "boom");  // stays
        EXPECT_EQ(state::load_voice_history(), history());
        // Put the stored text back for the next case.
        f.state->voice_history.write([](state::VoiceHistory& list) {
            for (auto& x : list)
                if (x.seq == 3) x.transcript = "old words";
        });
    }
}

TEST_F(HistoryCommands, ResendPastesIntoTheTerminalWhenAutoInjectIsOn) {
    // Adds a simulated desktop with its own tool folder; the pasted text is read from there and
    // not from the fixture's tools.
    testing::InjectionRig desktop;
    desktop.window_open();
    f.state->settings.write([](settings::DesktopSettings& s) {
        s.auto_inject_terminal = true;
        s.terminal_target = "code";
        s.language = "zh-CN";
    });
    auto r = f.call("resend_voice_to_terminal", {{"seq", 3}, {"textOverride", "fix it"}});
    ASSERT_TRUE(r) << r.error().text();
    // The target setting "code" appears under its display name, and the sentence follows the UI
    // language. The inbox file is written even though the text was pasted.
    EXPECT_EQ(util::Json::parse(*r), "已投递至 Code 并写入 ~/.vantrel/voice_inbox.json");
    EXPECT_EQ(desktop.tools.read("xclip.stdin"), "fix it");
    EXPECT_EQ(record(3).decision, "manual");
}

TEST_F(HistoryCommands, EmptyTranscriptIsRefusedInTheUiLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "Transcript is empty, nothing to send"},
        {"zh-CN", "识别内容为空，无法发送"},
        {"zh-TW", "識別內容為空，無法傳送"},
    };
    const auto before = history();
    for (const auto& [language, text] : cases) {
        // The init capture makes a real copy, because C++17 does not allow a lambda to capture a
        // structured binding directly.
        f.state->settings.write([language = language](settings::DesktopSettings& s) { s.language = language; });
        // A blank override falls back to the stored transcript, which is empty for clip 4, so both
        // argument sets end in the same refusal.
        for (const util::Json& args : {util::Json{{"seq", 4}}, util::Json{{"seq", 4}, {"textOverride", " \t "}}}) {
            auto r = f.call("resend_voice_to_terminal", args);
            ASSERT_FALSE(r) << language;
            EXPECT_EQ(r.error().text(), text);
        }
    }
    // The refusal has to come before any side effect: after six refused calls the records, the
    // events and the inbox file are as they were.
    EXPECT_EQ(history(), before);
    EXPECT_EQ(history_events(), 0u);
    EXPECT_FALSE(std::filesystem::exists(lan_realtime::voice_inbox_path()));
}

}  // namespace
}  // namespace vantrel::app
