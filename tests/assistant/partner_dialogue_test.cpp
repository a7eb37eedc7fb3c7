// The partner dialogue against the clock simulator's LAN face (its state
// read by a probe), the signed-in fake cloud (recognition, chat, speech) and
// the fake on-device recogniser.
#include "assistant/partner_dialogue.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/events.hpp"
#include "platform/fake_credential_store.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "support/delivery_rig.hpp"
#include "support/event_log.hpp"
#include "support/scoped_tools.hpp"
#include "support/synthesis_fixture.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/probe/device_probe.hpp"

namespace vantrel::assistant {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs a complete partner turn in one process. PartnerRig starts the clock and cloud simulators,
// puts the clock into a dialogue waiting on clip kClip, and copies its probed state into AppState.
// run() then takes the turn through clip pull, recognition, chat, speech and delivery. Afterwards
// the tests compare what the clock was told, what the cloud saw, which events went out and whether
// a recording was left behind. The app decides from its probed copy, so a test can change that
// copy apart from the simulated clock.
constexpr std::uint64_t kClip = 9;
constexpr const char* kError = "tabberly://partner-conversation-error";

// A request header by its lower-case name.
std::string header(const json& headers, const std::string& lower_name) {
    for (const auto& [name, value] : headers.items()) {
        std::string n = name;
        // tolower is undefined for negative values, hence the unsigned char parameter.
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (n == lower_name && value.is_string()) return value.get<std::string>();
    }
    // A missing header reads as empty, so the caller's comparison fails instead of throwing.
    return {};
}

// Members are built from top to bottom: the credential store comes before the guard that points at
// it, and both simulators come before the constructor body, which needs their addresses for the
// settings.
struct PartnerRig {
    testing::SynthesisHome home;
    platform::FakeCredentialStore credentials;
    testing::ScopedTools<const platform::CredentialStore*> credentials_installed{&credentials};
    sim::CloudSim cloud;
    transport::testing::ClockRig clock{false};
    testing::EventLog events;
    std::shared_ptr<state::AppState> state;
    PartnerDialogueOptions options;

    PartnerRig() {
        cloud.add_account({"u1", "ann@x", "pw", "Ann", 40, json::array()});
        // The token has to agree in three places: this session, the speech behaviour and
        // cloud_api_token in the settings.
        cloud.add_session("tok", "ann@x");
        cloud.set_asr_reply("how long until lunch", "");
        // No credits in the chat's or the speech's answers: the balance
        // afterwards is the recogniser's.
        cloud.set_chat_reply_body(json{{"reply", "Half an hour."}});
        sim::CloudTtsBehaviour tts;
        tts.token = "tok";
        tts.audio = sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, 0.3));
        tts.content_type = "audio/wav";
        sim::serve_cloud_tts(cloud, tts);

        settings::DesktopSettings s;
        s.language = "en";
        s.ai_service = settings::AiService::vantrel;
        s.cloud_base_url = cloud.base_url();
        s.cloud_api_token = "tok";
        s.cloud_fallback_to_local = false;
        s.transport_mode = "http";
        s.clock_url = clock.base();
        s.asr_locale = "en-US";
        settings::CharacterStore store;
        store.active_avatar_id = "fox";
        settings::CharacterProfile fox;
        fox.id = "fox";
        fox.nickname = "Fox";
        store.profiles = {fox};
        state = std::make_shared<state::AppState>(s, store, settings::default_device_config(), clock.ctx(),
                                                  transport::device_state_default(), state::VoiceHistory{});
        // The order matters: the clock must already be waiting when probe() reads it, or the task
        // would find no dialogue to answer and return at once.
        clock.with_model([](sim::ClockModel& m) { m.start_partner_dialogue(kClip); });
        probe();
    }
    // The fake recogniser is installed process-wide by one test and would otherwise stay for the
    // next. The call is made for rigs that never installed one too.
    ~PartnerRig() { platform::uninstall_fake_speech_recognizer(); }

    // Replaces the whole device state with a fresh reading over the clock's route. The copy does
    // not follow the simulator by itself.
    void probe() {
        state->device_state.replace(transport::probe_device_state(
            state->clock_link, transport::clock_route_of(settings::settings_snapshot(state->settings))));
    }
    void run() { partner_dialogue_task(events.sink(), *state, kClip, options); }
    // Keeps the whole request, so the comparisons also catch an extra or a missing field.
    std::vector<json> mcp(const std::string& action) {
        std::vector<json> out;
        for (const auto& r : clock.mcp_requests())
            if (r.value("action", "") == action) out.push_back(r);
        return out;
    }
    // Read from the simulator's model, not from the app's copy, so it shows what the clock itself
    // did with the request.
    std::string clock_dialogue_state() {
        return clock.with_model([](sim::ClockModel& m) { return m.partner_dialogue_state; });
    }
    // With the error_code a missing folder yields an empty list instead of an exception, so an
    // empty result does not tell whether the folder exists.
    std::vector<std::string> recordings() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(settings::recordings_dir(), ec)) out.push_back(e.path().filename());
        return out;
    }
    // Counts all HTTP requests to the clock's LAN face, the constructor's probe included, so just
    // the difference between two readings means something.
    std::size_t clip_pulls() { return clock.lan.http.requests().size(); }
};

TEST(PartnerDialogue, AnswerIsSpokenOnTheClock) {
    PartnerRig rig;
    ASSERT_TRUE(clock_awaits_partner_reply(*rig.state, kClip));
    // While the cloud listens, the clip sits in the recordings folder, private.
    std::vector<std::string> seen;
    // Stays 0 if the file is missing or stat fails, and so cannot pass for 0600.
    unsigned mode = 0;
    // Takes the place of the rig's recognition reply. It runs while the task is waiting for the
    // answer, which lets it look at a file that is gone once run() returns.
    rig.cloud.set_handler("POST", "/api/v1/cloud/asr", [&](const sim::CloudRequestRecord&) {
        seen = rig.recordings();
        struct stat st{};
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits, so a plain private file gives exactly 0600.
        if (seen.size() == 1 && ::stat((settings::recordings_dir() / seen[0]).c_str(), &st) == 0) mode = st.st_mode & 07777;
        sim::CloudReply reply;
        reply.body = json{{"text", "how long until lunch"}, {"credits_remaining", 39}}.dump();
        return reply;
    });
    rig.run();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("partner_voice") && seen[0].ends_with(".wav")) << seen[0];
    EXPECT_EQ(mode, 0600u);
    EXPECT_TRUE(rig.recordings().empty());

    const auto clips = rig.clock.received("tts");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(header(clips[0].begin, "x-partner-clip-seq"), "9");
    // The duration is worked out from the bytes the clock received, so the announced length must
    // fit the clip that was really delivered.
    EXPECT_EQ(rig.mcp("partner_dialogue_reply_done"),
              (std::vector<json>{{{"action", "partner_dialogue_reply_done"},
                                  {"clip_seq", kClip},
                                  {"duration_ms", clock_clip_duration_ms(clips[0].bytes.size())}}}));
    // The two closing requests exclude each other: a spoken answer sends reply_done, a failure
    // sends end. Either one brings the clock back to LISTENING.
    EXPECT_TRUE(rig.mcp("partner_dialogue_end").empty());
    EXPECT_EQ(rig.clock_dialogue_state(), "LISTENING");
    EXPECT_EQ(rig.events.count(kError), 0u);
    EXPECT_EQ(settings::settings_snapshot(rig.state->settings).cloud_credits_balance, 39);
    // The recogniser's balance reaches the page's credit badge too.
    std::vector<std::int64_t> announced;
    for (const auto& s : rig.events.of(platform::kEventSettings)) announced.push_back(s.at("cloud_credits_balance"));
    // One entry means the new balance was announced once, not again after the chat or the speech.
    EXPECT_EQ(announced, std::vector<std::int64_t>{39});
}

TEST(PartnerDialogue, FailureReleasesTheClock) {
    struct Case {
        const char* name;
        std::function<void(PartnerRig&)> set_up;
    };
    // The cases break the turn at different points: the clip on the clock, the text recognised,
    // the cloud's request and the choice of service. The outcome must be the same for all of them.
    const Case cases[] = {
        {"no clip", [](PartnerRig& r) { r.clock.with_model([](sim::ClockModel& m) { m.voice_clip.clear(); }); }},
        {"blank transcript", [](PartnerRig& r) { r.cloud.set_asr_reply("   ", ""); }},
        {"transcription error", [](PartnerRig& r) { r.cloud.set_fault("POST", "/api/v1/cloud/asr", {.status = 500}); }},
        {"unknown service",
         [](PartnerRig& r) {
             r.state->settings.write([](auto& s) { s.ai_service = util::TextEnum<settings::AiService>::from_text("x"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, since faults, settings and logged requests would carry over.
        PartnerRig rig;
        c.set_up(rig);
        rig.run();
        // Nothing was played, so the duration is 0; the clip number still says which dialogue
        // ends.
        EXPECT_EQ(rig.mcp("partner_dialogue_end"),
                  (std::vector<json>{{{"action", "partner_dialogue_end"}, {"clip_seq", kClip}, {"duration_ms", 0}}}));
        EXPECT_TRUE(rig.mcp("partner_dialogue_reply_done").empty());
        EXPECT_TRUE(rig.clock.received("tts").empty());
        EXPECT_EQ(rig.clock_dialogue_state(), "LISTENING");
        std::lock_guard lock(rig.events.mutex);
        EXPECT_EQ(rig.events.events, (std::vector<std::pair<std::string, std::string>>{{kError, "null"}}));
        EXPECT_TRUE(rig.recordings().empty());  // the file is gone
    }
}

TEST(PartnerDialogue, ClockThatStoppedWaitingHearsNothing) {
    {
        // Not waiting at the start: nothing pulled, sent or emitted.
        PartnerRig rig;
        // Changes the app's copy alone. The simulated clock still waits, so it is this copy that
        // stops the task.
        rig.state->device_state.write([](transport::DeviceState& d) { d.partner_dialogue_state = "LISTENING"; });
        // Taken after the constructor's probe, whose requests are already in the count.
        const std::size_t requests = rig.clip_pulls();
        rig.run();
        EXPECT_EQ(rig.clip_pulls(), requests);
        EXPECT_TRUE(rig.mcp("partner_dialogue_end").empty());
        EXPECT_TRUE(rig.events.events.empty());
    }
    {
        // Stopped waiting before the failure: neither the end nor the event.
        PartnerRig rig;
        auto* state = rig.state.get();
        rig.cloud.set_handler("POST", "/api/v1/cloud/asr", [state](const sim::CloudRequestRecord&) {
            // Clip 10 takes the place of clip 9 while recognition is running. The 500 that follows
            // belongs to a turn the clock has left, so the task must look again before it reports:
            // an end sent now could disturb the newer dialogue.
            state->device_state.write([](transport::DeviceState& d) { d.voice_clip_seq = kClip + 1; });
            sim::CloudReply reply;
            reply.status = 500;
            reply.body = "{}";
            return reply;
        });
        rig.run();
        EXPECT_TRUE(rig.mcp("partner_dialogue_end").empty());
        EXPECT_TRUE(rig.events.events.empty());
        EXPECT_TRUE(rig.recordings().empty());
    }
}

TEST(PartnerDialogue, LocalServiceWritesNoFile) {
    PartnerRig rig;
    rig.state->settings.write([](auto& s) {
        s.ai_service = settings::AiService::local;
        // No chat answer can come from this address; the test looks just at how the recording was
        // handled.
        s.ollama_base_url = sim::CloudSim::unreachable_base_url();
    });
    platform::FakeSpeechRecognizerConfig speech;
    speech.device.final_text = "how long until lunch";
    platform::install_fake_speech_recognizer(speech);
    rig.run();
    // The folder itself must not exist: recordings() would be empty for an empty folder as well.
    EXPECT_FALSE(fs::exists(settings::recordings_dir()));
    // One recognition task proves that the audio got as far as the recogniser, so the missing
    // folder is not the result of a turn that stopped early.
    EXPECT_EQ(platform::fake_speech_recognizer_log().tasks.size(), 1u);
    EXPECT_TRUE(rig.cloud.asr_uploads().empty());
}

}  // namespace
}  // namespace vantrel::assistant
