// Local talk turns: the level and history rules on their own, then whole
// turns against the clock simulator (USB face, state from its probe), the
// sealed intercom face, the fake Ollama, the fake recogniser, the built-in
// voice (espeak-ng) and the fake OpenAI Realtime server.
#include "assistant/local_talk.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "assistant/openai_key.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "platform/openai_api.hpp"
#include "settings/settings_store.hpp"
#include "sim/chat_sim.hpp"
#include "sim/intercom_sim.hpp"
#include "sim/realtime_sim.hpp"
#include "platform/fake_credential_store.hpp"
#include "support/delivery_rig.hpp"
#include "support/scoped_tools.hpp"
#include "support/synthesis_fixture.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/probe/device_probe.hpp"

namespace vantrel::assistant {
namespace {

using nlohmann::json;
using transport::LocalTalkLanTarget;
using transport::LocalTalkTarget;
using transport::LocalTalkUsbTarget;

// Turns run under this identity, and it opens the history keys as well. The probed state has to
// report the same address, or a turn started with it no longer counts as current.
constexpr const char* kMac = "a4:cf:12:0b:9e:01";  // the simulator's

// Packs samples low byte first whatever the host's own byte order is, so 0x0201 becomes 01 02. The
// result is twice as many bytes as there were samples.
std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (std::int16_t s : samples) {
        // The cast to unsigned makes the shift below yield the plain high byte: -32768 becomes
        // 0x8000 and is written as 00 80.
        const auto u = static_cast<std::uint16_t>(s);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// A recording of `n` samples whose loudest is `peak` (at sample 1).
std::vector<std::uint8_t> recording(std::size_t n, std::int16_t peak = 3000) {
    std::vector<std::int16_t> s(n);
    // A sawtooth from -1000 to 990 that repeats after 200 samples. The index is cast to int first
    // because subtracting 100 from an unsigned value would wrap. `peak` is therefore the loudest
    // sample only if its size is above 1000.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((static_cast<int>(i % 200) - 100) * 10);
    // A recording of one sample has no index 1, so it keeps the sawtooth's -1000 and ignores
    // `peak`.
    if (n > 1) s[1] = peak;
    return pcm_bytes(s);
}

// The expected gains follow 16000 divided by the peak's size, cut to a whole number and held
// between 1 and 12. The loudest sample is thus brought close to 16000 without passing it, and
// audio that is already louder is left alone.
TEST(LocalTalkLevel, GainByPeak) {
    struct Case {
        std::int32_t peak;
        std::int32_t gain;
    };
    // The values sit on the edges of the rule: 16000/1333 gives 12 but 16000/1334 gives 11, 15999
    // still gives 1, and -32768 would give 0 but is held at 1. Peak 1000 would give 16 and is
    // capped at 12.
    const Case cases[] = {{1000, 12}, {1333, 12}, {1334, 11}, {5000, 3}, {15999, 1}, {16000, 1}, {-32768, 1}, {1, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        // The small neighbours show that one gain applies to the whole buffer with signs kept. In
        // the last case 7 is louder than the nominal peak of 1, but both lead to the cap of 12.
        media::Pcm16 samples{static_cast<std::int16_t>(c.peak), 7, -3, 0};
        level_local_talk_samples(samples);
        EXPECT_EQ(samples, (media::Pcm16{static_cast<std::int16_t>(c.peak * c.gain), static_cast<std::int16_t>(7 * c.gain),
                                         static_cast<std::int16_t>(-3 * c.gain), 0}));
    }
    // Silence has a peak of zero, which a plain division by the peak could not handle. The samples
    // must come back unchanged.
    media::Pcm16 silent(5, 0);
    level_local_talk_samples(silent);
    EXPECT_EQ(silent, media::Pcm16(5, 0));
    // Negative peaks count by their size.
    media::Pcm16 negative{-2000, 100};
    // The size of -2000 gives 16000/2000 = 8, so the buffer becomes -16000 and 800. Looking at
    // positive samples alone would have found 100 and a gain of 12.
    level_local_talk_samples(negative);
    EXPECT_EQ(negative, (media::Pcm16{-16000, 800}));
}

TEST(LocalTalkLevel, LittleEndianSamplesDropAnOddByte) {
    const std::vector<std::uint8_t> bytes{0x01, 0x02, 0xFF, 0xFF, 0x00, 0x80, 0x7F};
    // Two bytes make a signed sample, low byte first: 01 02 is 0x0201, FF FF is -1 and 00 80 is
    // -32768. The trailing 7F has no partner and is dropped, just as a lone byte yields no samples
    // below.
    EXPECT_EQ(local_talk_samples(bytes), (media::Pcm16{0x0201, -1, -32768}));
    EXPECT_TRUE(local_talk_samples(std::vector<std::uint8_t>{0x05}).empty());
}

// Builds application state with default settings, default device state, no characters and no voice
// history, so a test starts from known values and sets what it needs. The caller supplies the link
// context, which decides which clock the state talks to.
std::shared_ptr<state::AppState> bare_state(const transport::ClockLinkContext& ctx) {
    return std::make_shared<state::AppState>(settings::DesktopSettings{}, settings::CharacterStore{},
                                             settings::default_device_config(), ctx,
                                             transport::device_state_default(), state::VoiceHistory{});
}

TEST(LocalTalkHistory, KeepsFourPairsOfOneKey) {
    auto app = bare_state(transport::make_clock_link_context());
    auto& state = *app;
    // With no earlier pairs the content is the bare text rather than a JSON array of one message.
    EXPECT_EQ(local_talk_chat_content(intercom_history_for(state, "k"), "hi"), "hi");
    // Five pairs go in under one key and four remain: u1/r1 falls out, and the rest stay ordered
    // from oldest to newest.
    for (int i = 1; i <= 5; ++i) record_intercom_history(state, "k", "u" + std::to_string(i), "r" + std::to_string(i));
    auto pairs = intercom_history_for(state, "k");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs.front(), std::make_pair(std::string("u2"), std::string("r2")));
    EXPECT_EQ(pairs.back(), std::make_pair(std::string("u5"), std::string("r5")));
    EXPECT_TRUE(intercom_history_for(state, "other").empty());

    // Another key starts over with its own pair.
    record_intercom_history(state, "k2", "a", "b");
    // The history holds one key at a time. Recording under k2 discards what k had, so returning to
    // an earlier key does not bring its pairs back.
    EXPECT_TRUE(intercom_history_for(state, "k").empty());
    // Once there is history, the pairs and the new text are sent as one JSON array in text form,
    // oldest first with the new user message last. Quotes inside the text are escaped by the JSON
    // writer.
    EXPECT_EQ(local_talk_chat_content(intercom_history_for(state, "k2"), "say \"hi\""),
              R"([{"content":"a","role":"user"},{"content":"b","role":"assistant"},{"content":"say \"hi\"","role":"user"}])");
    EXPECT_EQ(intercom_history_key("a4:cf", "fox", "local"), "a4:cf/fox/local");
}

// A turn stays current while the clock is connected, still on the same sequence, reached by the
// same route and known under the same identity. The cases break these conditions and expect the
// turn to be dropped.
TEST(LocalTalkCurrent, RouteAndIdentityRules) {
    auto app = bare_state(transport::make_clock_link_context());
    const LocalTalkTarget usb = LocalTalkUsbTarget{"/dev/ttyACM0"};
    const LocalTalkTarget lan = LocalTalkLanTarget{"http://10.0.0.7", std::string(64, 'a'), "", false};
    // The starting state is a USB clock on sequence 4 with no MAC known yet. The cases change a
    // fresh copy, so they cannot affect one another.
    auto base = [] {
        transport::DeviceState d;
        d.connected = true;
        d.usb_port = "/dev/ttyACM0";
        d.local_talk_seq = 4;
        d.local_talk_turn_transport = "usb";
        return d;
    };
    struct Case {
        const char* name;
        std::function<void(transport::DeviceState&)> change;
        const LocalTalkTarget* target;
        const char* identity;
        bool current;
    };
    // Without a MAC the port name serves as the identity; once a MAC is known it takes over, so a
    // turn begun under the port name stops being current. A LAN turn also needs the clock's
    // address to match its target and the turn's transport to be "lan"; "lan claimed by usb" fails
    // because the base state's "usb" is left in place.
    const Case cases[] = {
        {"usb without mac", [](auto&) {}, &usb, "/dev/ttyACM0", true},
        {"usb mac appears", [](auto& d) { d.device_mac = kMac; }, &usb, "/dev/ttyACM0", false},
        {"usb with mac", [](auto& d) { d.device_mac = kMac; }, &usb, kMac, true},
        {"usb other port", [](auto& d) { d.usb_port = "/dev/ttyACM1"; }, &usb, "/dev/ttyACM0", false},
        {"usb new seq", [](auto& d) { d.local_talk_seq = 5; }, &usb, "/dev/ttyACM0", false},
        {"usb seq over", [](auto& d) { d.local_talk_seq = 0; }, &usb, "/dev/ttyACM0", false},
        {"usb disconnected", [](auto& d) { d.connected = false; }, &usb, "/dev/ttyACM0", false},
        {"lan", [](auto& d) { d.device_mac = kMac; d.wifi_ip = "10.0.0.7"; d.local_talk_turn_transport = "lan"; },
         &lan, kMac, true},
        {"lan new address",
         [](auto& d) { d.device_mac = kMac; d.wifi_ip = "10.0.0.8"; d.local_talk_turn_transport = "lan"; }, &lan, kMac,
         false},
        {"lan claimed by usb", [](auto& d) { d.device_mac = kMac; d.wifi_ip = "10.0.0.7"; }, &lan, kMac, false},
        {"lan other clock",
         [](auto& d) { d.device_mac = "a4:cf:12:0b:9e:02"; d.wifi_ip = "10.0.0.7"; d.local_talk_turn_transport = "lan"; },
         &lan, kMac, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport::DeviceState d = base();
        c.change(d);
        app->device_state.replace(d);
        // The turn under test is always sequence 4, the one in the base state, so a clock at 5 has
        // moved on and a clock at 0 has no turn open.
        EXPECT_EQ(local_talk_session_is_current(*app, c.identity, *c.target, 4), c.current);
    }
}

// The clock on its USB face with a Parlo firmware, the "local" service with
// the fake recogniser and Ollama; the state comes from a probe.
// The application's state over a clock on both faces, in a private HOME and
// TMPDIR, with an in-memory credential store.
struct TalkApp {
    // Member order matters in this struct. Members are built from top to bottom, so the private
    // home exists before the members below it, and they are destroyed in reverse.
    testing::SynthesisHome home;
    platform::FakeCredentialStore credentials;
    // Holds a pointer to the store above, so it has to be declared after it; that way it is
    // destroyed while the store still exists.
    testing::ScopedTools<const platform::CredentialStore*> credentials_installed{&credentials};
    transport::testing::ClockRig clock;
    // Built from the clock rig's link context, so `clock` must come first. Requests the
    // application makes through this state reach the simulated clock.
    std::shared_ptr<state::AppState> state = bare_state(clock.ctx());
    // Shares ownership of the simulated clock's model, which lets a second simulator face be
    // attached to the same clock, as the LAN test does.
    std::shared_ptr<sim::ClockModel> model = clock.lan.model;

    template <class F>
    auto with_model(F&& fn) {
        return clock.with_model(std::forward<F>(fn));
    }
    std::vector<json> mcp_requests() { return clock.mcp_requests(); }
    std::vector<sim::ReceivedTransfer> received(const std::string& kind) { return clock.received(kind); }
};

// A rig whose turn succeeds as it stands: the recogniser, Ollama, settings and companion are all
// filled in, and a test then changes the part it cares about. It is a plain struct so that table
// tests can build a new one for each case, while the fixture below inherits it. The fake
// recogniser is installed by the constructor and removed by the destructor, so the lifetimes of
// two rigs should not overlap.
struct UsbTalkRig {
    TalkApp rig;
    sim::ChatSim ollama;
    LocalTalkOptions options;

    UsbTalkRig() {
        ollama.add_model("llama3:8b");
        ollama.set_reply("It is noon.");
        // The model named here is the one added to the fake Ollama above, and the address is that
        // server's own, so the "local" service finds both.
        rig.state->settings.write([&](settings::DesktopSettings& s) {
            s.ai_service = settings::AiService::local;
            s.ollama_base_url = ollama.base_url();
            s.ollama_model = "llama3:8b";
            s.asr_locale = "en_US";
        });
        companion("fox", "Fox");
        platform::FakeSpeechRecognizerConfig speech;
        // This text stands in for whatever the recording contains. It comes back as the user
        // message sent to Ollama and as the first half of the history pair.
        speech.device.final_text = "what time is it";
        platform::install_fake_speech_recognizer(speech);
        options.local_model = {.connect_ms = 5'000, .model_list_ms = 15'000, .capability_ms = 15'000};
    }
    ~UsbTalkRig() { platform::uninstall_fake_speech_recognizer(); }

    // Replaces the whole character store with a single active profile. The id becomes part of the
    // history key, while the nickname and prompt appear in the instructions sent to the brain.
    void companion(const std::string& id, const std::string& nickname) {
        settings::CharacterStore store;
        store.active_avatar_id = id;
        settings::CharacterProfile p;
        p.id = id;
        p.nickname = nickname;
        p.system_prompt = "Be kind.";
        store.profiles = {p};
        rig.state->characters.replace(store);
    }
    // The clock records `pcm` as `seq`; the watch loop's probe reads it.
    void clock_records(std::uint64_t seq, std::vector<std::uint8_t> pcm) {
        // The recording is stored and the turn opened on the clock before the probe. Without the
        // probe the application would still hold the previous sequence, and the turn would not
        // count as current.
        rig.with_model([&](sim::ClockModel& m) {
            m.pulls.recordings[seq] = std::move(pcm);
            m.start_local_talk(seq, "usb");
        });
        probe();
    }
    // Reads the clock over USB alone, although the rig has both faces, and replaces the
    // application's device state completely. Fields a test wrote by hand beforehand are lost.
    void probe() {
        auto route = transport::usb_only(transport::clock_route_of(settings::settings_snapshot(rig.state->settings)));
        rig.state->device_state.replace(transport::probe_device_state(rig.state->clock_link, route));
    }
    transport::DeviceState device() {
        return rig.state->device_state.read([](const transport::DeviceState& d) { return transport::device_state_clone(d); });
    }
    // Uses the port found by the last probe, so it is meaningful only after `clock_records` or
    // `probe` has run.
    LocalTalkTarget target() { return LocalTalkUsbTarget{device().usb_port}; }
    // Runs one turn and hands back its result. A failure is returned to the caller and the clock
    // is not told about it; that is the part `task` adds.
    Status turn(std::uint64_t seq) {
        return local_talk_turn(*rig.state, settings::settings_snapshot(rig.state->settings), target(),
                                          kMac, seq, options);
    }
    // Runs the turn the way `turn` does but returns nothing. When the turn fails while still
    // current, it sends the clock a `local_talk_finish` with ok false.
    void task(std::uint64_t seq) {
        local_talk_turn_task(*rig.state, settings::settings_snapshot(rig.state->settings), target(),
                                        kMac, seq, options);
    }
    // Picks out the requests the clock received for one action, in the order received. A request
    // without an action reads as empty text and is skipped.
    std::vector<json> mcp(const std::string& action) {
        std::vector<json> out;
        for (const auto& r : rig.mcp_requests())
            if (r.value("action", "") == action) out.push_back(r);
        return out;
    }
    // The clock's own sequence, read from the simulator. It can differ from the application's
    // copy, which changes on a probe or a direct write; 0 means no turn is open.
    std::uint64_t clock_seq() {
        return rig.with_model([](sim::ClockModel& m) { return m.local_talk_seq; });
    }
    // Message 0 holds the instructions and message 1 the user's content, which is either plain
    // text or the history array as text. One entry per chat request also shows how many turns got
    // as far as the brain.
    std::vector<std::string> user_messages() {
        std::vector<std::string> out;
        for (const auto& r : ollama.requests("POST", "/api/chat")) out.push_back(json::parse(r.body)["messages"][1]["content"]);
        return out;
    }
};

struct UsbTalk : ::testing::Test, UsbTalkRig {};

TEST_F(UsbTalk, TurnPullsAnswersAndPushesForTheSequence) {
    clock_records(5, recording(1000));  // 2000 bytes: 960, 960, 80
    const auto d = device();
    ASSERT_TRUE(d.connected);
    ASSERT_EQ(d.local_talk_seq, 5u);
    ASSERT_EQ(d.device_mac, kMac);

    ::testing::internal::CaptureStderr();
    auto done = turn(5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().text();

    const auto pulls = mcp("local_talk_pull");
    ASSERT_EQ(pulls.size(), 3u);
    // The offsets run 0, 960, 1920, and the full 960 is requested each time even though the last
    // pull has just 80 bytes left to fetch.
    for (std::size_t i = 0; i < pulls.size(); ++i) {
        EXPECT_EQ(pulls[i]["max_bytes"], 960);
        EXPECT_EQ(pulls[i]["offset"], 960 * i);
        EXPECT_EQ(pulls[i]["seq"], 5);
    }
    const auto clips = rig.received("tts");
    ASSERT_EQ(clips.size(), 1u);
    // The sequence goes out at both ends of the transfer, which ties the clip to the turn it
    // answers.
    EXPECT_EQ(clips[0].begin["seq"], 5);
    EXPECT_EQ(clips[0].finish["seq"], 5);
    EXPECT_GT(clips[0].bytes.size(), 4u);
    EXPECT_LE(clips[0].bytes.size(), kLocalSpeechMaxBytes);
    EXPECT_EQ(clock_seq(), 0u);  // the clock played it
    EXPECT_TRUE(mcp("local_talk_finish").empty());

    // The brain heard the companion's instructions in the recognition locale.
    const auto chats = ollama.requests("POST", "/api/chat");
    ASSERT_EQ(chats.size(), 1u);
    const json body = json::parse(chats[0].body);
    // "Fox" and "Be kind." come from the companion profile; the sentences around them are supplied
    // by the turn.
    EXPECT_EQ(body["messages"][0]["content"], "You are Fox. Reply briefly in the user's language. Be kind. Use light, respectful humor while keeping the important answer clear.");
    EXPECT_EQ(body["messages"][1]["content"], "what time is it");
    // The `seq` in this line is a running count of traced turns, not the recording's number 5, so
    // the pattern accepts any digits there.
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[Vantrel VoiceTiming\] seq=\d+ part=0 event_ms=\d+ stage=intercom )"
                                                  R"(service=local link=usb pull_ms=\d+ asr_ms=\d+ chat_ms=\d+ )"
                                                  R"(tts_ms=\d+ push_ms=\d+\n)")))
        << err;
    // The key joins MAC, companion id and service, so changing any of the three starts a separate
    // history.
    EXPECT_EQ(intercom_history_for(*rig.state, std::string(kMac) + "/fox/local"),
              (std::vector<std::pair<std::string, std::string>>{{"what time is it", "It is noon."}}));
}

TEST_F(UsbTalk, HistoryFollowsClockCompanionAndService) {
    // The trace lines count the turns one by one.
    std::vector<int> trace_seqs;
    // Runs a turn and collects the count from its timing line. The match refers into `err`, so the
    // text is kept in a local variable while the match is read.
    auto traced_turn = [&](std::uint64_t seq) {
        ::testing::internal::CaptureStderr();
        auto done = turn(seq);
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::smatch m;
        if (std::regex_search(err, m, std::regex(R"(VoiceTiming\] seq=(\d+) part=0)"))) trace_seqs.push_back(std::stoi(m[1]));
        return done;
    };
    clock_records(1, recording(480));
    ASSERT_TRUE(traced_turn(1));
    clock_records(2, recording(480));
    ASSERT_TRUE(traced_turn(2));
    ASSERT_EQ(trace_seqs.size(), 2u);
    // The counts are compared with each other and not with fixed numbers, since earlier turns in
    // the same process may already have advanced the counter.
    EXPECT_EQ(trace_seqs[1], trace_seqs[0] + 1);

    // A failed turn leaves the history as it was.
    clock_records(3, recording(480));
    // The fault makes the pull fail, so turn 3 never reaches the brain: it adds neither a chat
    // request nor a pair, and turn 4 carries the two pairs of turns 1 and 2.
    rig.with_model([](sim::ClockModel& m) { m.pulls.local_talk_fault = sim::LocalTalkFault::refuse_with_error; });
    EXPECT_FALSE(turn(3));
    rig.with_model([](sim::ClockModel& m) { m.pulls.local_talk_fault = sim::LocalTalkFault::none; });
    clock_records(4, recording(480));
    ASSERT_TRUE(turn(4));

    // Another companion: plain text again, and its own history afterwards.
    companion("owl", "Owl");
    clock_records(5, recording(480));
    ASSERT_TRUE(turn(5));

    // Ends in a comma so it can be repeated ahead of the new message: once for turn 2, twice for
    // turn 4. Turns 1 and 5 have no history under their key and send plain text.
    const std::string pair = R"({"content":"what time is it","role":"user"},{"content":"It is noon.","role":"assistant"},)";
    EXPECT_EQ(user_messages(),
              (std::vector<std::string>{"what time is it", "[" + pair + R"({"content":"what time is it","role":"user"}])",
                                        "[" + pair + pair + R"({"content":"what time is it","role":"user"}])",
                                        "what time is it"}));
    // The owl's first pair replaced the fox's history, because one key is held at a time.
    EXPECT_TRUE(intercom_history_for(*rig.state, std::string(kMac) + "/fox/local").empty());
    EXPECT_EQ(intercom_history_for(*rig.state, std::string(kMac) + "/owl/local").size(), 1u);
}

// These failures happen before anything is recognised. `turn` shows the exact error, then `task`
// repeats the failing turn to show that the clock is released.
TEST(UsbTalkCases, FailuresEndTheTurnOnTheClock) {
    struct Case {
        const char* name;
        std::function<void(UsbTalkRig&)> set_up;
        const char* error;
    };
    const Case cases[] = {
        {"openai without key",
         [](UsbTalkRig& t) { t.rig.state->settings.write([](auto& s) { s.ai_service = settings::AiService::openai; }); },
         "OpenAI key unavailable in system credential store"},
        {"unknown service",
         [](UsbTalkRig& t) {
             // The text "OpenAI" does not match a known service name, so the setting keeps a value
             // the turn has to refuse instead of falling back to another service.
             t.rig.state->settings.write(
                 [](auto& s) { s.ai_service = util::TextEnum<settings::AiService>::from_text("OpenAI"); });
         },
         "Unknown AI service"},
        {"pull fault",
         [](UsbTalkRig& t) {
             t.rig.with_model([](sim::ClockModel& m) { m.pulls.local_talk_fault = sim::LocalTalkFault::wrong_seq; });
         },
         "Local talk recording sequence, size or offset did not match"},
    };
    std::uint64_t seq = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for every case gives fresh settings, request logs and clock faults, so the
        // counts below belong to this case alone.
        UsbTalkRig t;
        c.set_up(t);
        t.clock_records(seq, recording(480));
        auto done = t.turn(seq);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text(), c.error);
        EXPECT_TRUE(t.rig.received("tts").empty());
        EXPECT_TRUE(platform::fake_speech_recognizer_log().tasks.empty());  // nothing recognised

        // The clock still has this sequence open after the failed `turn`, so `task` can run it
        // again. Exactly one finish is logged for the two runs, and it returns the clock's
        // sequence to 0.
        t.task(seq);
        EXPECT_EQ(t.mcp("local_talk_finish"), (std::vector<json>{{{"action", "local_talk_finish"}, {"ok", false}, {"seq", seq}}}));
        EXPECT_EQ(t.clock_seq(), 0u);
        ++seq;
    }
}

// The turn is current when it starts and is overtaken while the brain is thinking. Its answer must
// be thrown away: no clip, no finish and no history pair.
TEST(UsbTalkCases, ClockThatMovedOnGetsNothing) {
    struct Case {
        const char* name;
        std::function<void(transport::DeviceState&)> change;
    };
    const Case cases[] = {
        {"new sequence", [](transport::DeviceState& d) { d.local_talk_seq = 9; }},
        {"disconnected", [](transport::DeviceState& d) { d.connected = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbTalkRig t;
        t.clock_records(8, recording(480));
        // The brain holds its answer until the clock's state has changed.
        auto* state = t.rig.state.get();
        // The route changes the application's device state from within the chat request, so the
        // change lands after recognition and before the push without relying on timing. `change`
        // is copied into the handler, which also uses the state pointer; the rig destroys its
        // Ollama server before the state.
        t.ollama.peer().route("POST", "/api/chat", [state, change = c.change](const sim::PeerRequest&) {
            state->device_state.write(change);
            return sim::peer_json(json{{"model", "llama3:8b"},
                                       {"message", {{"role", "assistant"}, {"content", "Later."}}},
                                       {"done", true}});
        });
        auto done = t.turn(8);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text(), "The clock ended this turn");
        t.task(8);
        EXPECT_TRUE(t.rig.received("tts").empty());
        // Unlike an ordinary failure, a turn the clock has left is not reported back, because a
        // finish would concern a sequence that is no longer running.
        EXPECT_TRUE(t.mcp("local_talk_finish").empty());
        EXPECT_TRUE(intercom_history_for(*state, std::string(kMac) + "/fox/local").empty());
    }
}

TEST_F(UsbTalk, RealtimeAnswersInOneStep) {
    sim::RealtimeSim server;
    // Points the OpenAI client at the simulator for this test. It is declared after the server, so
    // it is destroyed before the server goes away.
    testing::ScopedTools<platform::OpenAiApiSettings> address{{server.api_base()}};
    // The key has to be in the credential store under this service and account, or the turn stops
    // with the "key unavailable" error before it connects.
    rig.credentials.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-test");
    rig.state->settings.write([](auto& s) { s.ai_service = settings::AiService::openai; });
    // 12000 samples at 24 kHz: 8000 at 16 kHz, a clip of 4004 bytes.
    server.set_reply(sim::realtime_sim_reply("What time is it?", "Half past.", std::string(24000, '\x11')));
    clock_records(3, recording(800));

    ::testing::internal::CaptureStderr();
    auto done = turn(3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().text();
    const auto clips = rig.received("tts");
    ASSERT_EQ(clips.size(), 1u);
    // 24000 bytes are 12000 samples of 16 bits, and two thirds of them remain at 16 kHz. Those
    // 8000 samples at half a byte each make 4000 bytes, with 4 more in front of or around them.
    EXPECT_EQ(clips[0].bytes.size(), 4004u);
    EXPECT_EQ(clips[0].begin["seq"], 3);
    // The question is the server's transcript, with its capital and question mark, and not the
    // fake recogniser's text. The key ends in "openai", which keeps this history apart from the
    // local service's.
    EXPECT_EQ(intercom_history_for(*rig.state, std::string(kMac) + "/fox/openai"),
              (std::vector<std::pair<std::string, std::string>>{{"What time is it?", "Half past."}}));
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(\[Vantrel VoiceTiming\] seq=\d+ part=0 event_ms=\d+ stage=intercom_realtime pull_ms=\d+ cloud_ms=\d+ push_ms=\d+\n)")))
        << err;
    // The instructions went up as the turn composed them.
    const auto conns = server.connections();
    ASSERT_EQ(conns.size(), 1u);
    // The first message on the connection carries the instructions, worded the same as those the
    // local service sends to Ollama.
    EXPECT_EQ(json::parse(conns[0].messages.at(0))["session"]["instructions"],
              "You are Fox. Reply briefly in the user's language. Be kind. Use light, respectful humor while keeping the important answer clear.");

    // A silent server runs into the turn's limit, and the clock is told.
    server.set_reply({});
    // A short limit keeps the wait small; it is met twice, once by `turn` and once by `task`. It
    // is set after the successful turn, which ran with the default.
    options.realtime_limit = std::chrono::milliseconds(400);
    clock_records(4, recording(800));
    done = turn(4);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "OpenAI Realtime timed out");
    task(4);
    EXPECT_EQ(mcp("local_talk_finish"), (std::vector<json>{{{"action", "local_talk_finish"}, {"ok", false}, {"seq", 4}}}));
}

// The clock's sealed LAN face; the state names its loopback address.
TEST(UsbTalkCases, LanTurnThroughTheSealedLink) {
    // Runs the same turn over plain requests and over a WebSocket; the clock must see the same
    // actions and offsets either way.
    for (bool ws : {false, true}) {
        SCOPED_TRACE(ws ? "ws" : "http");
        UsbTalkRig t;
        sim::IntercomSim clock;
        // The LAN simulator works on the rig's clock model, so the sequence opened through the rig
        // is the one this face serves, and `clock_seq` sees the result.
        clock.share_model(t.rig.model);
        const std::string address = "127.0.0.1:" + std::to_string(clock.port());
        t.rig.state->clock_link.lan_address_policy.allow_loopback = true;
        t.rig.with_model([&](sim::ClockModel& m) {
            m.wifi_ip = address;
            m.start_local_talk(7, "lan");
        });
        const auto pcm = recording(1500);
        clock.set_recording(7, pcm);
        // Written by hand because the rig's probe uses USB only. These are the fields that decide
        // whether a LAN turn is current, and the address must equal the one in the target below.
        t.rig.state->device_state.write([&](transport::DeviceState& d) {
            d.connected = true;
            d.device_mac = kMac;
            d.wifi_ip = address;
            d.local_talk_seq = 7;
            d.local_talk_turn_transport = "lan";
        });
        const LocalTalkTarget target = LocalTalkLanTarget{"http://" + address, clock.pairing_key(), clock.challenge(), ws};

        // No recording to ask for: nothing reaches the clock.
        auto unnumbered = local_talk_turn(*t.rig.state, settings::settings_snapshot(t.rig.state->settings), target,
                                          kMac, 0, t.options);
        ASSERT_FALSE(unnumbered);
        // Sequence 0 means there is no recording, so the turn is refused before any connection is
        // made. The counters are checked here, ahead of the real turn that will raise them.
        EXPECT_EQ(unnumbered.error().text(), "Local talk requires a recording sequence");
        EXPECT_EQ(clock.intercom_posts(), 0u);
        EXPECT_EQ(clock.ws_connections(), 0u);

        ::testing::internal::CaptureStderr();
        auto done = local_talk_turn(*t.rig.state, settings::settings_snapshot(t.rig.state->settings),
                                               target, kMac, 7, t.options);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << done.error().text();

        std::vector<std::string> actions;
        std::vector<std::uint64_t> offsets;
        for (const auto& r : clock.records()) {
            EXPECT_EQ(r.transport, ws ? "ws" : "http");
            const std::string a = r.command.value("action", "");
            // Runs of the same action are folded into one entry, so the comparison below checks
            // the order of the steps without depending on how many pulls or chunks there were.
            if (actions.empty() || actions.back() != a) actions.push_back(a);
            if (a == "local_talk_pull") offsets.push_back(r.command["offset"]);
            if (a == "tts_chunk") {
                EXPECT_LE(r.command["data"].get<std::string>().size(), 1600u);  // 1200 bytes
            }
        }
        EXPECT_EQ(actions, (std::vector<std::string>{"local_talk_pull", "tts_begin", "tts_chunk", "tts_play"}));
        // 1500 samples are 3000 bytes: three full pulls of 960 reach 2880, and a fourth fetches
        // the last 120.
        EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 960, 1920, 2880}));
        // Speaks the same answer again and compares the bytes with what the clock assembled, which
        // shows that no chunk was lost, repeated or reordered. This relies on the voice giving the
        // same clip for the same text and locale.
        const auto made = local_speech_blocking("en-US", "It is noon.");
        ASSERT_TRUE(made) << made.error().text();
        EXPECT_EQ(clock.reply_clip(), *made);
        EXPECT_TRUE(clock.reply_played());
        EXPECT_EQ(t.clock_seq(), 0u);
        EXPECT_NE(err.find("service=local link=lan pull_ms="), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace vantrel::assistant
