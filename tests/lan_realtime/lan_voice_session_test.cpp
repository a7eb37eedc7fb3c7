// LAN voice sessions through the real server on 127.0.0.1, driven by a
// client that frames every byte itself: the control messages, the framing
// rules, the voice turns with fake engines (and once with the real ones),
// the clock notification, and who reaches which brain. 127.0.0.2 plays
// another device on the LAN.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "injection_rig.hpp"
#include "lan_realtime/lan_voice_turn.hpp"
#include "lan_realtime/lan_ws_session.hpp"
#include "lan_server_rig.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "sim/chat_sim.hpp"
#include "sim/lan_http_sim.hpp"
#include "speech/tts_helper.hpp"
#include "support/files.hpp"
#include "support/speech_fixtures.hpp"
#include "ws_test_client.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LanServerRig;
using testing::loopback_options;
using testing::WsFrame;
using testing::WsTestClient;
using vantrel::testing::eventually;

// Bytes that are easy to tell apart.
std::string pattern(std::size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
    return s;
}

// Recogniser, brain and voice as a test scripts them, with what they were given.
struct FakeEngines {
    std::mutex m;
    std::string transcript = "hello";
    std::optional<std::string> asr_error;
    LocalBrainReply brain{"ollama:fake", "Hello there.", std::nullopt, true};
    std::map<std::string, std::string> wav_of;  // by sentence; otherwise 9000 bytes
    std::set<std::string> failing;
    std::vector<std::string> heard_files;  // the WAV each recognition got
    std::vector<settings::DesktopSettings> asr_settings;
    std::vector<LocalBrainRequest> asked;
    std::vector<std::pair<std::string, settings::DesktopSettings>> spoken;
    // While set, the brain waits for release().
    bool hold = false;
    std::condition_variable cv;

    void release() {
        std::lock_guard l(m);
        hold = false;
        cv.notify_all();
    }
    std::size_t brain_calls() {
        std::lock_guard l(m);
        return asked.size();
    }
    std::size_t speak_calls() {
        std::lock_guard l(m);
        return spoken.size();
    }

    static LanTurnEngines of(const std::shared_ptr<FakeEngines>& f) {
        LanTurnEngines e;
        e.transcribe = [f](const settings::DesktopSettings& s, const fs::path& p) -> Result<speech::AsrTranscript> {
            std::lock_guard l(f->m);
            f->heard_files.push_back(vantrel::testing::read_file(p));
            f->asr_settings.push_back(s);
            if (f->asr_error) return make_error(*f->asr_error);
            return speech::AsrTranscript{f->transcript, "fake", std::nullopt, false};
        };
        e.brain = [f](const LocalBrainRequest& r) {
            std::unique_lock l(f->m);
            f->asked.push_back(r);
            f->cv.wait(l, [&] { return !f->hold; });
            return f->brain;
        };
        e.synthesize = [f](std::string_view text, const settings::DesktopSettings& s) -> Result<speech::SynthesizedSpeech> {
            std::lock_guard l(f->m);
            f->spoken.emplace_back(std::string(text), s);
            if (f->failing.contains(std::string(text))) return make_error("voice failed");
            speech::SynthesizedSpeech out;
            auto it = f->wav_of.find(std::string(text));
            const std::string wav = it != f->wav_of.end() ? it->second : pattern(9000);
            out.wav.assign(wav.begin(), wav.end());
            out.engine = "macos:Fake";
            return out;
        };
        return e;
    }
};

struct SessionRig {
    std::shared_ptr<FakeEngines> fakes = std::make_shared<FakeEngines>();
    LanServerRig rig;

    explicit SessionRig(LanServerOptions options = loopback_options()) : rig(with_fakes(options, fakes)) {}
    static LanServerOptions with_fakes(LanServerOptions o, const std::shared_ptr<FakeEngines>& f) {
        if (!o.engines.transcribe) o.engines = FakeEngines::of(f);
        return o;
    }
    std::unique_ptr<WsTestClient> connect(const char* from = "127.0.0.1", const std::string& headers = "") {
        return std::make_unique<WsTestClient>(rig.port(), from, headers);
    }
};

std::string tts(const char* state) {
    return std::string(R"({"sample_rate":16000,"state":")") + state + R"(","type":"tts"})";
}
std::string sentence_start(const std::string& text) {
    return R"({"credits_charged":0,"sample_rate":16000,"state":"sentence_start","text":")" + text +
           R"(","type":"tts","voice_used":"macos:Fake"})";
}
const std::string kLlm =
    R"({"brain_used":"ollama:fake","credits_charged":0,"emotion":"coding","mood":"coding","text":"Hello there.","type":"llm"})";

// Frames until (and with) tts stop, as "T:<text>" and "B:<size>".
std::vector<std::string> until_stop(WsTestClient& c) {
    std::vector<std::string> got;
    for (;;) {
        auto f = c.next();
        if (!f) {
            got.push_back("<closed>");
            return got;
        }
        got.push_back(f->opcode == 1 ? "T:" + f->payload : f->opcode == 2 ? "B:" + std::to_string(f->payload.size())
                                                                          : "op" + std::to_string(f->opcode));
        if (f->opcode == 1 && f->payload == tts("stop")) return got;
    }
}

json listen(const char* state) { return {{"type", "listen"}, {"state", state}}; }
json ping(int ts) { return {{"type", "ping"}, {"ts", ts}}; }

TEST(LanVoiceSession, HelloPingAndClose) {
    SessionRig s;
    s.rig.state->settings.write([](settings::DesktopSettings& d) { d.local_brain_target = "openclaw"; });
    auto a = s.connect();
    ASSERT_TRUE(a->upgraded()) << a->head();
    a->json({{"type", "hello"}});
    EXPECT_EQ(a->next_json().dump(),
              R"({"active_rtc_provider":"lan-openclaw","audio_params":{"channels":1,"format":"pcm","frame_duration":60,)"
              R"("sample_rate":16000},"brain_target":"openclaw","session_id":"lan_1","transport":"lan_local_ws","type":"hello"})");
    auto b = s.connect();
    b->json({{"type", "hello"}, {"brain_target", "Terminal"}, {"audio_params", {{"sample_rate", 8000}}}});
    auto hello = b->next();
    ASSERT_TRUE(hello);
    EXPECT_NE(hello->payload.find(R"("session_id":"lan_2")"), std::string::npos);
    EXPECT_NE(hello->payload.find(R"("active_rtc_provider":"lan-terminal")"), std::string::npos);
    EXPECT_NE(hello->payload.find(R"("sample_rate":16000)"), std::string::npos);

    a->json(ping(123));
    EXPECT_EQ(a->next()->payload, R"({"ts":123,"type":"pong"})");
    a->json({{"type", "ping"}});
    EXPECT_EQ(a->next()->payload, R"({"type":"pong"})");
    a->send_frame(0x89, "are you there");
    auto pong = a->next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_EQ(pong->payload, "are you there");

    const struct {
        std::string sent;
        std::string answered;
    } closes[] = {{"\x03\xE9", "\x03\xE9"}, {"", "\x03\xE8"}, {"\x03\xED", "\x03\xE8"}};
    for (const auto& c : closes) {
        auto client = s.connect();
        client->send_frame(0x88, c.sent);
        auto f = client->next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->opcode, 8);
        EXPECT_EQ(f->payload, c.answered);
        EXPECT_TRUE(client->closed_silently());
    }
}

TEST(LanVoiceSession, FramingOverTheSocket) {
    SessionRig s;
    // 200 bytes of text in two fragments are one message.
    {
        auto c = s.connect();
        std::string text = R"({"type":"ping","ts":")";
        text += std::string(200 - text.size() - 2, 'x') + "\"}";
        ASSERT_EQ(text.size(), 200u);
        c->send_frame(0x01, text.substr(0, 120));
        c->send_frame(0x80, text.substr(120), false);
        auto f = c->next();
        ASSERT_TRUE(f);
        EXPECT_EQ(json::parse(f->payload)["ts"], std::string(200 - 23, 'x'));
    }
    // A FIN data frame during a collection starts a new one.
    {
        auto c = s.connect();
        c->send_frame(0x01, "{\"x");
        c->send_frame(0x81, "{\"type\":\"pi");
        c->send_frame(0x80, "ng\",\"ts\":7}");
        c->json(ping(8));
        EXPECT_EQ(c->next()->payload, R"({"ts":7,"type":"pong"})");
        EXPECT_EQ(c->next()->payload, R"({"ts":8,"type":"pong"})");
    }
    // Frame errors end the session without a word.
    for (const std::string& bad : {testing::ws_frame(0x80, "lonely"), testing::ws_frame(0x83, "x"),
                                   std::string("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10)}) {
        auto c = s.connect();
        ASSERT_TRUE(c->upgraded());
        c->send_raw(bad);
        EXPECT_TRUE(c->closed_silently());
    }
    // 16777216 bytes in one frame are read (and dropped: nobody is listening).
    {
        auto c = s.connect();
        c->send_frame(0x82, std::string(kLanWsMaxPayload, 'z'), true, testing::LengthForm::bits64);
        c->json(ping(9));
        EXPECT_EQ(c->next()->payload, R"({"ts":9,"type":"pong"})");
    }
    // Server frames: FIN, unmasked, the shortest length form.
    {
        auto c = s.connect();
        for (const auto& [size, form] : std::vector<std::pair<std::size_t, int>>{{125, 7}, {126, 16}, {65535, 16}, {65536, 64}}) {
            c->send_frame(0x89, pattern(size));
            auto f = c->next();
            ASSERT_TRUE(f);
            EXPECT_TRUE(f->fin);
            EXPECT_FALSE(f->masked);
            EXPECT_EQ(f->opcode, 10);
            EXPECT_EQ(f->length_form, form) << size;
            EXPECT_EQ(f->payload, pattern(size));
        }
    }
}

TEST(LanVoiceSession, AudioTurnsWithFakeEngines) {
    SessionRig s;
    auto c = s.connect();
    // Binary before "start" is dropped: too little audio, an empty stt, no turn.
    c->binary(pattern(1000));
    c->json(listen("stop"));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"","type":"stt"})");
    // 639 bytes: the same.
    c->json(listen("start"));
    c->binary(pattern(639));
    c->json(listen("stop"));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"","type":"stt"})");
    // 640: a turn, every message pinned.
    c->json(listen("start"));
    c->binary(pattern(600));
    c->binary(pattern(40));
    c->json(listen("stop"));
    const std::vector<std::string> whole = {
        "T:" + std::string(R"({"credits_charged":0,"text":"hello","type":"stt"})"),
        "T:" + kLlm,
        "T:" + tts("start"),
        "T:" + sentence_start("Hello there."),
        "B:4096",
        "B:4096",
        "B:808",
        "T:" + tts("sentence_end"),
        "T:" + tts("stop")};
    EXPECT_EQ(until_stop(*c), whole);
    {
        std::lock_guard l(s.fakes->m);
        ASSERT_EQ(s.fakes->heard_files.size(), 1u);  // the short ones started nothing
        EXPECT_EQ(s.fakes->heard_files[0].size(), 44u + 640u);
        EXPECT_EQ(s.fakes->heard_files[0].substr(44), pattern(600) + pattern(40));
        EXPECT_EQ(s.fakes->asked.at(0).prompt, "hello");
        EXPECT_EQ(s.fakes->asked.at(0).requested_target, std::nullopt);
        EXPECT_TRUE(s.fakes->asked.at(0).allow_cli);
    }
    // The audio arrives byte for byte.
    c->json({{"type", "listen"}, {"state", "detect"}, {"text", "again"}});
    std::string audio;
    for (;;) {
        auto f = c->next();
        ASSERT_TRUE(f);
        if (f->opcode == 2) audio += f->payload;
        if (f->payload == tts("stop")) break;
    }
    EXPECT_EQ(audio, pattern(9000));

    // Base64 chunks count without "start"; the data URL's prefix is cut.
    c->json({{"type", "listen"}, {"state", "chunk"}, {"audio", "data:audio/pcm;base64,AAAA"}});
    c->json({{"type", "listen"}, {"state", "chunk"}, {"data", std::string(852, 'A')}});  // 639 bytes
    c->json(listen("stop"));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"hello","type":"stt"})");
    EXPECT_EQ(until_stop(*c).back(), "T:" + tts("stop"));
    {
        std::lock_guard l(s.fakes->m);
        EXPECT_EQ(s.fakes->heard_files.back().size(), 44u + 642u);
    }

    // 12 MiB at most, piece by piece.
    c->json(listen("start"));
    c->binary(std::string(kLanPcmMaxBytes - 100, '\0'));
    c->binary(std::string(101, '\0'));
    c->binary(std::string(100, '\0'));
    c->json(listen("stop"));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"hello","type":"stt"})");
    until_stop(*c);
    std::lock_guard l(s.fakes->m);
    EXPECT_EQ(s.fakes->heard_files.back().size(), 44u + kLanPcmMaxBytes);
}

TEST(LanVoiceSession, TurnFailures) {
    SessionRig s;
    auto& f = *s.fakes;
    auto c = s.connect();
    auto say = [&](const std::string& audio) {
        c->json(listen("start"));
        c->binary(audio);
        c->json(listen("stop"));
    };
    // The brain failing still answers, with its fallback and "alert".
    f.brain = {"openclaw-offline", "OpenClaw is offline.", std::string("down"), false};
    c->json({{"type", "listen"}, {"state", "detect"}, {"text", "hi"}});
    auto seq = until_stop(*c);
    ASSERT_GE(seq.size(), 2u);
    EXPECT_EQ(seq[0],
              R"(T:{"brain_used":"openclaw-offline","credits_charged":0,"emotion":"alert","mood":"alert","text":"OpenClaw is offline.","type":"llm"})");

    // Recognition failing: an empty stt, then the error.
    f.asr_error = "recognition_failed: boom";
    say(pattern(2000));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"","type":"stt"})");
    EXPECT_EQ(c->next()->payload, R"({"message":"recognition_failed: boom","type":"error"})");
    // Only blank lines heard: an empty stt and nothing more.
    f.asr_error.reset();
    f.transcript = " \n \t\n";
    say(pattern(2000));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"","type":"stt"})");
    c->json(ping(1));
    EXPECT_EQ(c->next()->payload, R"({"ts":1,"type":"pong"})");
    // A WAV that does not parse: one error, no stt.
    std::string bad_wav = "RIFF" + std::string(4, '\x10') + "WAVEfmt " + std::string(700, '\0');
    say(bad_wav);
    const auto why = media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(bad_wav.data()), bad_wav.size()));
    ASSERT_FALSE(why);
    EXPECT_EQ(c->next_json(), (json{{"message", why.error().text()}, {"type", "error"}}));
    c->json(ping(2));
    EXPECT_EQ(c->next()->payload, R"({"ts":2,"type":"pong"})");
    // An 8 kHz WAV is resampled from its header's rate, whatever the session says.
    f.transcript = "two sentences";
    std::vector<std::int16_t> tone(800);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i * 40);
    const auto wav8k = media::write_wav_pcm16(8000, tone);
    c->json({{"type", "hello"}, {"audio_params", {{"sample_rate", 44100}}}});
    c->next();
    // One sentence's voice failing: the other is spoken.
    f.brain = {"ollama:fake", "First one. Second one.", std::nullopt, true};
    f.failing = {"First one."};
    say(std::string(wav8k.begin(), wav8k.end()));
    EXPECT_EQ(c->next()->payload, R"({"credits_charged":0,"text":"two sentences","type":"stt"})");
    seq = until_stop(*c);
    const std::vector<std::string> expected = {
        R"(T:{"brain_used":"ollama:fake","credits_charged":0,"emotion":"coding","mood":"coding","text":"First one. Second one.","type":"llm"})",
        "T:" + tts("start"), "T:" + sentence_start("Second one."), "B:4096", "B:4096", "B:808",
        "T:" + tts("sentence_end"), "T:" + tts("stop")};
    EXPECT_EQ(seq, expected);
    std::lock_guard l(f.m);
    auto heard = media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(f.heard_files.back().data()),
                                            f.heard_files.back().size()));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->sample_rate, 16000u);
    EXPECT_EQ(heard->samples, *media::resample_pcm16_to_16k(8000, tone));
    EXPECT_GT(heard->samples.size(), 1500u);
}

TEST(LanVoiceSession, AbortAndNewListenStopTheSpeech) {
    SessionRig s;
    // The second sentence is far longer than the queue and the socket hold.
    s.fakes->brain = {"ollama:fake", "One. Two.", std::nullopt, true};
    s.fakes->wav_of["Two."] = pattern(32u << 20);
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "abort" : "listen start");
        auto c = s.connect();
        c->json({{"type", "listen"}, {"state", "detect"}, {"text", "count"}});
        std::vector<std::string> seen;
        for (;;) {
            auto f = c->next();
            ASSERT_TRUE(f);
            seen.push_back(f->opcode == 1 ? f->payload : "B");
            if (f->payload == sentence_start("Two.")) break;
        }
        // Holding back reading, the turn waits on the full queue. A ping
        // marks the end where no tts stop comes.
        c->json(abort ? json{{"type", "abort"}} : listen("start"));
        if (!abort) c->json(ping(3));
        const std::string last = abort ? tts("stop") : R"({"ts":3,"type":"pong"})";
        std::size_t audio = 0;
        std::vector<std::string> texts;
        for (;;) {
            auto f = c->next();
            ASSERT_TRUE(f);
            if (f->opcode == 2) audio += f->payload.size();
            else texts.push_back(f->payload);
            if (f->payload == last) break;
        }
        EXPECT_LT(audio, 32u << 20);
        EXPECT_EQ(audio % 4096, 0u);
        // No sentence_end for the cut sentence; tts stop only after an abort.
        EXPECT_EQ(texts, std::vector<std::string>{last});
        EXPECT_EQ(std::count(seen.begin(), seen.end(), tts("sentence_end")), 1);
        // Nothing more from the turn.
        c->send_frame(0x88, "\x03\xE8");
        auto f = c->next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->opcode, 8);
    }
}

TEST(LanVoiceSession, ASessionEndingMidTurnEndsTheTurn) {
    SessionRig s;
    s.fakes->hold = true;
    auto c = s.connect();
    c->json({{"type", "listen"}, {"state", "detect"}, {"text", "slow"}});
    ASSERT_TRUE(eventually([&] { return s.fakes->brain_calls() == 1; }));
    c->close();
    // The session waits for its turn; the turn sends nothing and speaks nothing.
    s.fakes->release();
    EXPECT_TRUE(eventually([&] { return s.rig.server->open_connections() == 0; }));
    EXPECT_EQ(s.fakes->speak_calls(), 0u);
}

TEST(LanVoiceSession, EachReplyIsShownOnTheClock) {
    SessionRig s;
    sim::LanHttpSim clock(sim::make_clock_model());
    s.rig.state->settings.write([&](settings::DesktopSettings& d) {
        d.clock_url = clock.base_url();
        d.transport_mode = "http";
    });
    auto c = s.connect();
    // Disconnected: nothing reaches the clock, the turn still speaks.
    c->json({{"type", "listen"}, {"state", "detect"}, {"text", "one"}});
    EXPECT_EQ(until_stop(*c).size(), 8u);
    s.rig.state->device_state.write([](transport::DeviceState& d) { d.connected = true; });
    for (const char* reply : {"Hello there.", "Second\nreply."}) {
        s.fakes->brain.reply = reply;
        c->json({{"type", "listen"}, {"state", "detect"}, {"text", "again"}});
        until_stop(*c);
    }
    ASSERT_TRUE(eventually([&] { return clock.requests().size() == 2; }));
    std::multiset<std::string> bodies;
    for (const auto& r : clock.requests()) {
        EXPECT_EQ(r.path, "/api/v1/agent/mcp");
        bodies.insert(r.body);
    }
    for (const char* message : {"Hello there.", "Second reply."}) {
        bool found = false;
        for (const auto& b : bodies)
            found = found || b.find(std::string(R"({"action":"notify","message":")") + message + "\"}") != std::string::npos;
        EXPECT_TRUE(found) << message;
    }
}

TEST(LanVoiceSession, OriginsAndTheSessionCap) {
    SessionRig s;
    {
        auto c = s.connect("127.0.0.1", "Origin: https://example.com\r\n");
        const std::string body = R"({"ok":false,"error":"origin_not_allowed"})";
        EXPECT_EQ(c->head(),
                  "HTTP/1.1 403 Forbidden\r\n"
                  "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                  "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n"
                  "Vary: Origin\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    {
        auto c = s.connect("127.0.0.1", "Origin: http://192.168.1.20\r\n");
        ASSERT_TRUE(c->upgraded());
        EXPECT_NE(c->head().find("Access-Control-Allow-Origin: http://192.168.1.20\r\n"), std::string::npos);
        c->json({{"type", "hello"}});
        EXPECT_NE(c->next()->payload.find(R"("session_id":"lan_1")"), std::string::npos);  // the 403 made none
    }
    // Eight sessions from another device; the ninth is closed without a reply.
    std::vector<std::unique_ptr<WsTestClient>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(s.connect("127.0.0.2"));
        ASSERT_TRUE(others.back()->upgraded()) << i;
    }
    {
        auto ninth = s.connect("127.0.0.2");
        EXPECT_EQ(ninth->head(), "");
        EXPECT_TRUE(ninth->closed());
    }
    // The clock's sessions are never refused.
    s.rig.remember_clock("127.0.0.3");
    auto clock = s.connect("127.0.0.3");
    EXPECT_TRUE(clock->upgraded());
    auto local = s.connect("127.0.0.1");
    EXPECT_TRUE(local->upgraded());
    // One ends, and another device gets in again.
    others.back()->send_frame(0x88, "");
    ASSERT_TRUE(others.back()->next());
    EXPECT_TRUE(others.back()->closed_silently());
    others.pop_back();
    EXPECT_TRUE(eventually([&] {
        auto again = s.connect("127.0.0.2");
        return again->upgraded();
    }));
}

TEST(LanVoiceSession, IdleEndsOnlyUntrustedSessions) {
    auto options = loopback_options();
    // Long enough that a loaded machine never pauses the writer this long.
    options.session_idle = std::chrono::milliseconds(3000);
    SessionRig s(options);
    auto quiet = s.connect("127.0.0.2");
    ASSERT_TRUE(quiet->upgraded());
    auto trusted = s.connect("127.0.0.1");
    EXPECT_TRUE(quiet->closed_silently());
    // The trusted one outlived it.
    trusted->json(ping(5));
    EXPECT_EQ(trusted->next()->payload, R"({"ts":5,"type":"pong"})");

    // A long reply read steadily keeps the writer busy past the idle limit.
    s.fakes->wav_of["Hello there."] = pattern(24u << 20);
    auto reader = s.connect("127.0.0.2");
    reader->json({{"type", "listen"}, {"state", "detect"}, {"text", "long"}});
    std::size_t audio = 0;
    for (;;) {
        auto f = reader->next();
        ASSERT_TRUE(f) << audio;
        if (f->opcode == 2) audio += f->payload.size();
        if (f->payload == tts("stop")) break;
        if (f->opcode == 2 && audio % (256 * 1024) == 0)
            // A slow reader: 96 pauses make the reply outlast the idle limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(audio, 24u << 20);
}

struct TrustRig {
    vantrel::testing::InjectionRig tools;
    sim::ChatSim chat;
    std::unique_ptr<SessionRig> s;

    TrustRig() {
        auto options = loopback_options();
        LocalBrainLimits limits;
        limits.connect_ms = 2'000;
        limits.chat_ms = 20'000;
        limits.injection = tools.options;
        options.engines.transcribe = [](const settings::DesktopSettings&, const fs::path&) -> Result<speech::AsrTranscript> {
            return make_error("unused");
        };
        options.engines.brain = [limits](const LocalBrainRequest& r) { return local_brain_reply(r, limits); };
        options.engines.synthesize = [](std::string_view, const settings::DesktopSettings&) -> Result<speech::SynthesizedSpeech> {
            return make_error("silent");
        };
        s = std::make_unique<SessionRig>(options);
        chat.set_reply("From the chat server.");
        tools.window_open();
        s->rig.state->settings.write([&](settings::DesktopSettings& d) {
            d.ollama_base_url = chat.base_url();
            d.terminal_target = "cursor";
            d.local_brain_target = "openclaw";
        });
    }
    std::string brain_used(const char* from, const std::string& headers = "") {
        auto c = s->connect(from, headers);
        c->json({{"type", "listen"}, {"state", "detect"}, {"text", "ls"}, {"brain_target", "terminal"}});
        auto llm = c->next_json();
        return llm.is_object() ? llm.value("brain_used", "") : "<none>";
    }
};

TEST(LanVoiceSession, OnlyTheClockAndThisMachineReachTheTerminal) {
    TrustRig t;
    const std::string chat = "ollama:qwen2.5:7b";
    EXPECT_EQ(t.brain_used("127.0.0.2"), chat);
    EXPECT_EQ(t.tools.log(), "");  // neither xclip nor xdotool ran
    EXPECT_EQ(t.brain_used("127.0.0.1", "Origin: http://localhost:5173\r\n"), chat);
    EXPECT_EQ(t.tools.log(), "");
    // The same device once the clock has reported that address.
    t.s->rig.remember_clock("127.0.0.2");
    EXPECT_EQ(t.brain_used("127.0.0.2"), "terminal:Cursor");
    EXPECT_NE(t.tools.log().find("xclip"), std::string::npos);
    EXPECT_NE(t.tools.log().find("xdotool"), std::string::npos);
}

TEST(LanVoiceSession, UntrustedSessionsNeverBillTheCloudOrAKey) {
    SessionRig s;
    s.rig.state->settings.write([](settings::DesktopSettings& d) {
        d.asr_mode = settings::AsrMode::whisper;
        d.tts_mode = settings::TtsMode::openai;
        d.whisper_fallback_on_unauth = true;
    });
    for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
        auto c = s.connect(from);
        c->json(listen("start"));
        c->binary(pattern(2000));
        c->json(listen("stop"));
        until_stop(*c);
    }
    std::lock_guard l(s.fakes->m);
    ASSERT_EQ(s.fakes->asr_settings.size(), 2u);
    EXPECT_EQ(s.fakes->asr_settings[0].asr_mode, settings::AsrMode::macos);
    EXPECT_FALSE(s.fakes->asr_settings[0].whisper_fallback_on_unauth);
    EXPECT_EQ(s.fakes->asr_settings[1].asr_mode, settings::AsrMode::whisper);
    ASSERT_EQ(s.fakes->spoken.size(), 2u);
    EXPECT_EQ(s.fakes->spoken[0].second.tts_mode, settings::TtsMode::macos);
    EXPECT_EQ(s.fakes->spoken[1].second.tts_mode, settings::TtsMode::openai);
    EXPECT_EQ(s.fakes->asked[0].requested_target, "ollama");
    EXPECT_EQ(s.fakes->asked[1].requested_target, std::nullopt);
}

TEST(LanVoiceSession, EndToEndWithTheRealEngines) {
    auto options = loopback_options();
    LanServerRig rig(options);
    fs::create_directories(rig.home.path() / "tmp");
    vantrel::testing::ScopedEnv tmp("TMPDIR", (rig.home.path() / "tmp").string());
    vantrel::testing::ScopedEnv helper(speech::kSpeechHelperEnv, vantrel::testing::pelk_speech_binary().string());
    // The helper finds espeak-ng on the system's PATH.
    vantrel::testing::ScopedEnv path("PATH", (rig.home.path() / "bin").string() + ":/usr/bin:/bin");
    platform::install_fake_speech_recognizer({.device = platform::FakeSpeechOutcome{.final_text = "hello there"}});
    sim::ChatSim chat;
    chat.set_reply("Hi. Nice to hear you.");
    rig.state->settings.write([&](settings::DesktopSettings& d) {
        d.asr_mode = settings::AsrMode::macos;
        d.asr_locale = "en-US";
        d.tts_mode = settings::TtsMode::macos;
        d.ollama_base_url = chat.base_url();
        d.local_brain_target = "ollama";
    });
    {
        WsTestClient c(rig.port());
        c.json(listen("start"));
        c.binary(pattern(32000));
        c.json(listen("stop"));
        EXPECT_EQ(c.next()->payload, R"({"credits_charged":0,"text":"hello there","type":"stt"})");
        EXPECT_EQ(c.next()->payload,
                  R"({"brain_used":"ollama:qwen2.5:7b","credits_charged":0,"emotion":"coding","mood":"coding","text":"Hi. Nice to hear you.","type":"llm"})");
        EXPECT_EQ(c.next()->payload, tts("start"));
        for (const char* sentence : {"Hi.", "Nice to hear you."}) {
            auto frame = c.next();
            ASSERT_TRUE(frame);
            auto start = frame->json();
            ASSERT_TRUE(start.is_object()) << frame->payload;
            ASSERT_EQ(start.value("text", ""), sentence) << frame->payload;
            EXPECT_EQ(start["voice_used"].get<std::string>().rfind("macos:", 0), 0u) << start;
            std::string wav;
            for (;;) {
                auto f = c.next();
                ASSERT_TRUE(f);
                if (f->opcode == 1) {
                    EXPECT_EQ(f->payload, tts("sentence_end"));
                    break;
                }
                EXPECT_LE(f->payload.size(), kLanAudioPieceBytes);
                wav += f->payload;
            }
            auto parsed = media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
            ASSERT_TRUE(parsed) << sentence;
            EXPECT_EQ(parsed->sample_rate, 16000u);
            EXPECT_GT(parsed->samples.size(), 1600u);
        }
        EXPECT_EQ(c.next()->payload, tts("stop"));
    }
    platform::uninstall_fake_speech_recognizer();
    // The recognition file went with the turn.
    EXPECT_TRUE(eventually([&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& dir : fs::directory_iterator(rig.home.path() / "tmp", ec))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path(), ec))
                if (e.path().filename().string().starts_with("pelk_lan_asr_")) ++n;
        return n == 0;
    }));
}

}  // namespace
}  // namespace vantrel::lan_realtime
