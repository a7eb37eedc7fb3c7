// LAN voice sessions through the real server on 127.0.0.1, driven by a
// client that frames every byte itself: the control messages, the framing
// rules, the voice turns with fake engines (and once with the real ones),
// the clock notification, and who reaches which brain. 127.0.0.2 plays
// another device on the LAN.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/heap_bytes.hpp"
#include "support/socket_ends.hpp"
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
    // Brain calls under way at once, and the most there ever were.
    int brains_running = 0;
    int brains_peak = 0;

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
            f->brains_peak = std::max(f->brains_peak, ++f->brains_running);
            f->cv.wait(l, [&] { return !f->hold; });
            --f->brains_running;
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
json detect(const std::string& text) { return {{"type", "listen"}, {"state", "detect"}, {"text", text}}; }

// Open descriptors of this process (the server runs in it).
std::size_t open_descriptors() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Memory this process (the server runs in it) holds, in bytes.
std::int64_t held_bytes() { return static_cast<std::int64_t>(vantrel::testing::heap_in_use_bytes()); }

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


// Sends the frame over and over without reading anything, until the server
// takes no more bytes for a while: the pongs have filled the socket and the
// queue, and the session's loop waits for room. The bytes sent. Below
// at_least bytes a pause is only a slow server (sanitizers, a loaded
// machine): it is waited out, up to a minute in all.
std::size_t ping_until_stuck(WsTestClient& c, const std::string& frame, std::size_t at_least = 0) {
    std::size_t sent = 0;
    std::size_t at = 0;
    const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (sent < (512u << 20)) {
        const ssize_t n = ::send(c.fd(), frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            at = (at + static_cast<std::size_t>(n)) % frame.size();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd p{c.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 2000) == 0 && (sent >= at_least || std::chrono::steady_clock::now() > patience))
            break;  // the server stopped reading
    }
    return sent;
}

TEST(LanVoiceSession, APeerThatStopsReadingAndResetsLeavesNothingBehind) {
    SessionRig s;
    const std::string ping_frame = testing::ws_frame(0x89, pattern(64 * 1024));
    // One round first, so that what every session shares is there already.
    const auto round = [&] {
        auto c = s.connect();
        ASSERT_TRUE(c->upgraded());
        // More than the queue holds: the loop was waiting for room.
        EXPECT_GT(ping_until_stuck(*c, ping_frame, kLanWsQueueBytes + 1), kLanWsQueueBytes);
        c->reset();
        ASSERT_TRUE(eventually([&] { return s.rig.server->open_connections() == 0; }));
    };
    round();
    const auto fds = open_descriptors();
    const auto before = held_bytes();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        round();
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds; })) << open_descriptors() << " > " << fds;
    // Each stuck session held 4 MiB of pongs.
    EXPECT_TRUE(eventually([&] { return held_bytes() - before < (16 << 20); }))
        << (held_bytes() - before) / 1024 << " KiB";
}

TEST(LanVoiceSession, APeerThatStopsReadingIsLetGoAtTheWriteLimit) {
    auto options = loopback_options();
    options.session_write = std::chrono::milliseconds(500);
    SessionRig s(options);
    auto c = s.connect();
    ASSERT_TRUE(c->upgraded());
    ping_until_stuck(*c, testing::ws_frame(0x89, pattern(64 * 1024)));
    // Still connected, still not reading: the writer gives up, and with it
    // the session, though this session (this machine's) has no idle limit.
    EXPECT_TRUE(eventually([&] { return s.rig.server->open_connections() == 0; }));
}

// A peer that stops reading while a turn streams, then pings: the turn's
// audio fills the queue (128 small pieces, far from its byte bound) and the
// loop waits for room to queue the pong. When the peer goes, the writer ends;
// the waits for room must end with it, or the session is held for ever.
TEST(LanVoiceSession, SendersWaitingForRoomAreLetGoWhenTheWriterEnds) {
    SessionRig s;
    s.fakes->wav_of["Hello there."] = pattern(6u << 20);
    auto c = s.connect();
    c->json(detect("talk"));
    ASSERT_TRUE(c->skip_to_audio());
    EXPECT_GT(ping_until_stuck(*c, testing::ws_frame(0x81, ping(1).dump())), 0u);
    const auto gone = std::chrono::steady_clock::now();
    c->reset();
    const bool released = eventually([&] { return s.rig.server->open_connections() == 0; }, std::chrono::seconds(30));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone).count();
    ::testing::Test::RecordProperty("release_ms", static_cast<int>(ms));
    EXPECT_TRUE(released) << "still held " << ms << " ms after the peer went";
}

// Text messages are read with the strict reader's nesting bound, from any
// peer: 256 levels are read, 257 are not (the message is ignored).
TEST(LanVoiceSession, TextNestedPastTheBoundIsIgnored) {
    SessionRig s;
    // The object is one level, each array in it one more.
    const auto nested_ping = [](int ts, std::size_t depth) {
        return R"({"type":"ping","ts":)" + std::to_string(ts) + R"(,"deep":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(from);
        auto c = s.connect(from);
        ASSERT_TRUE(c->upgraded());
        c->text(nested_ping(1, 256));
        c->text(nested_ping(2, 257));
        c->json(ping(3));
        EXPECT_EQ(c->next_json(), json({{"ts", 1}, {"type", "pong"}}));
        EXPECT_EQ(c->next_json(), json({{"ts", 3}, {"type", "pong"}}));
    }
}

TEST(LanVoiceSession, SessionsDroppedMidSpeechLeaveNothingBehind) {
    SessionRig s;
    // A long sentence: its voice stays with a turn that cannot finish.
    s.fakes->wav_of["Hello there."] = pattern(6u << 20);
    const auto round = [&](bool reset) {
        auto c = s.connect();
        c->json(detect("talk"));
        ASSERT_TRUE(c->skip_to_audio());
        // Reading no more, until the turn waits for room in the queue: the
        // bytes waiting here stop growing.
        int last = -1;
        int same = 0;
        while (same < 20) {
            int queued = 0;
            ::ioctl(c->fd(), FIONREAD, &queued);
            same = queued == last ? same + 1 : 0;
            last = queued;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (reset) c->reset();
        else c->close();
        ASSERT_TRUE(eventually([&] { return s.rig.server->open_connections() == 0; }));
    };
    round(true);
    const auto fds = open_descriptors();
    const auto before = held_bytes();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        round(i % 2 == 0);
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds; })) << open_descriptors() << " > " << fds;
    // Each turn left waiting held its 6 MiB voice and half a MiB of queue.
    EXPECT_TRUE(eventually([&] { return held_bytes() - before < (16 << 20); }))
        << (held_bytes() - before) / 1024 << " KiB";
}

TEST(LanVoiceSession, OnlyTheNewestTurnRunsAndSpeaks) {
    SessionRig s;
    s.fakes->hold = true;
    auto c = s.connect();
    for (int i = 0; i < 20; ++i) {
        c->json(detect("say " + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Every detect has been read once the pong is back; nothing else came.
    c->json(ping(1));
    EXPECT_EQ(c->next()->payload, R"({"ts":1,"type":"pong"})");
    EXPECT_EQ(s.fakes->brain_calls(), 1u);
    s.fakes->release();
    const auto seq = until_stop(*c);
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq.front(), "T:" + kLlm);
    EXPECT_EQ(std::count_if(seq.begin(), seq.end(), [](const std::string& m) { return m.find(R"("type":"llm")") != std::string::npos; }), 1);
    c->json(ping(2));
    EXPECT_EQ(c->next()->payload, R"({"ts":2,"type":"pong"})");
    std::lock_guard l(s.fakes->m);
    EXPECT_EQ(s.fakes->brains_peak, 1);
    // The first turn's call, then only the newest one's.
    ASSERT_EQ(s.fakes->asked.size(), 2u);
    EXPECT_EQ(s.fakes->asked[0].prompt, "say 0");
    EXPECT_EQ(s.fakes->asked[1].prompt, "say 19");
}

TEST(LanVoiceSession, AStaleRecognitionSaysNothing) {
    SessionRig s;
    s.fakes->hold = true;
    auto c = s.connect();
    // The first turn asks the brain and holds the session's place on the pool.
    c->json(detect("first"));
    ASSERT_TRUE(eventually([&] { return s.fakes->brain_calls() == 1; }));
    // An utterance, overtaken by a typed text before it is recognised.
    c->json(listen("start"));
    c->binary(pattern(2000));
    c->json(listen("stop"));
    c->json(detect("second"));
    c->json(ping(1));
    EXPECT_EQ(c->next()->payload, R"({"ts":1,"type":"pong"})");
    s.fakes->release();
    const auto seq = until_stop(*c);
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq.front(), "T:" + kLlm);
    std::lock_guard l(s.fakes->m);
    EXPECT_TRUE(s.fakes->heard_files.empty());
    ASSERT_EQ(s.fakes->asked.size(), 2u);
    EXPECT_EQ(s.fakes->asked[1].prompt, "second");
}

TEST(LanVoiceSession, AcceptedSocketsSendSmallFramesAtOnce) {
    SessionRig s;
    // A voice session, and a connection that has not sent its request yet.
    auto c = s.connect();
    ASSERT_TRUE(c->upgraded());
    int server_fd = vantrel::testing::server_end_of(c->fd(), s.rig.port());
    ASSERT_GE(server_fd, 0);
    EXPECT_TRUE(vantrel::testing::sends_small_writes_at_once(server_fd));
    const int plain = vantrel::testing::connect_loopback(s.rig.port());
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(eventually([&] { return (server_fd = vantrel::testing::server_end_of(plain, s.rig.port())) >= 0; }));
    // The descriptor shows as soon as it is accepted, its option a moment later.
    EXPECT_TRUE(eventually([&] { return server_fd >= 0 && vantrel::testing::sends_small_writes_at_once(server_fd); }));
    ::close(plain);
}

TEST(LanVoiceSession, OnlyTrustedRepliesReachTheClock) {
    SessionRig s;
    sim::LanHttpSim clock(sim::make_clock_model());
    s.rig.state->settings.write([&](settings::DesktopSettings& d) {
        d.clock_url = clock.base_url();
        d.transport_mode = "http";
    });
    s.rig.state->device_state.write([](transport::DeviceState& d) { d.connected = true; });
    const struct {
        const char* from;
        std::string headers;
        const char* reply;
    } sessions[] = {
        {"127.0.0.2", "", "From another device."},
        {"127.0.0.1", "Origin: http://localhost:5173\r\n", "From a web page."},
        {"127.0.0.1", "", "From this machine."},
    };
    for (const auto& one : sessions) {
        s.fakes->brain.reply = one.reply;
        auto c = s.connect(one.from, one.headers);
        c->json(detect("hi"));
        until_stop(*c);
    }
    // The trusted one's notification; it came last.
    ASSERT_TRUE(eventually([&] { return !clock.requests().empty(); }));
    s.fakes->brain.reply = "Again from this machine.";
    auto c = s.connect();
    c->json(detect("hi"));
    until_stop(*c);
    ASSERT_TRUE(eventually([&] { return clock.requests().size() == 2; }));
    const auto requests = clock.requests();
    for (const auto& r : requests) {
        EXPECT_EQ(r.body.find("From another device."), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("From a web page."), std::string::npos) << r.body;
    }
    EXPECT_NE(requests[0].body.find("machine."), std::string::npos) << requests[0].body;
}


TEST(LanVoiceSession, UntrustedPeersGetSmallerMessages) {
    SessionRig s;
    // A ping whose JSON text is exactly `size` bytes.
    const auto big_ping = [](std::size_t size) {
        std::string text = R"({"type":"ping","ts":")";
        text += std::string(size - text.size() - 2, 'x') + "\"}";
        return text;
    };
    const std::size_t text_max = kLanUntrustedTextMax;
    const struct {
        const char* from;
        std::size_t size;
        bool answered;
    } texts[] = {
        {"127.0.0.2", text_max, true},
        {"127.0.0.2", text_max + 1, false},
        {"127.0.0.1", text_max + 1, true},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(std::string(t.from) + " " + std::to_string(t.size));
        auto c = s.connect(t.from);
        c->text(big_ping(t.size));
        if (t.answered) {
            auto f = c->next();
            ASSERT_TRUE(f);
            EXPECT_EQ(f->payload.size(), t.size);  // the pong: the same members, renamed
        } else {
            EXPECT_TRUE(c->closed_silently());
        }
    }
    // The same limit over fragments.
    {
        auto c = s.connect("127.0.0.2");
        const std::string text = big_ping(text_max + 1);
        c->send_frame(0x01, text.substr(0, text_max));
        c->send_frame(0x80, text.substr(text_max));
        EXPECT_TRUE(c->closed_silently());
    }
    // Control frames: RFC 6455's 125 bytes.
    for (const auto& [size, answered] : std::vector<std::pair<std::size_t, bool>>{{125, true}, {126, false}}) {
        auto c = s.connect("127.0.0.2");
        c->send_frame(0x89, pattern(size));
        if (answered) EXPECT_EQ(c->next()->payload, pattern(size));
        else EXPECT_TRUE(c->closed_silently());
    }
    // Audio: one binary message of at most 2 MiB, and 2 MiB collected.
    const std::size_t audio_max = kLanUntrustedAudioMax;
    {
        auto c = s.connect("127.0.0.2");
        c->json(listen("start"));
        c->binary(std::string(audio_max + 1, '\0'));
        EXPECT_TRUE(c->closed_silently());
    }
    const auto heard = [&](const char* from, const std::vector<std::size_t>& pieces) {
        auto c = s.connect(from);
        c->json(listen("start"));
        for (auto n : pieces) c->binary(std::string(n, '\0'));
        c->json(listen("stop"));
        until_stop(*c);
        std::lock_guard l(s.fakes->m);
        return s.fakes->heard_files.back().size() - 44;
    };
    EXPECT_EQ(heard("127.0.0.2", {audio_max}), audio_max);
    EXPECT_EQ(heard("127.0.0.2", {audio_max - 100, 101, 100}), audio_max);
    EXPECT_EQ(heard("127.0.0.1", {audio_max, 100}), audio_max + 100);
}

TEST(LanVoiceSession, LargeRepliesToAPeerThatDoesNotReadDoNotPileUp) {
    SessionRig s;
    const auto before = held_bytes();
    auto c = s.connect("127.0.0.2");
    ASSERT_TRUE(c->upgraded());
    // Pings of the largest text allowed: each pong is as large.
    const std::string text = R"({"type":"ping","ts":")" + std::string(kLanUntrustedTextMax - 23, 'x') + "\"}";
    ASSERT_EQ(text.size(), kLanUntrustedTextMax);
    const std::size_t eight = 8u * kLanUntrustedTextMax;
    EXPECT_GT(ping_until_stuck(*c, testing::ws_frame(0x81, text), eight + 1), eight);
    // Without a limit in bytes the queue alone would hold 128 MiB.
    const auto grown = held_bytes() - before;
    EXPECT_LT(grown, 24 << 20) << grown / 1024 << " KiB";
    c->reset();
}

TEST(LanVoiceSession, EightUntrustedSessionsHoldLittle) {
    auto options = loopback_options();
    SessionRig s(options);
    // A JSON text that takes many times its size once parsed.
    std::string heavy = "[";
    while (heavy.size() + 4 < kLanUntrustedTextMax) heavy += "{},";
    heavy += "{}]";
    const auto before = held_bytes();
    std::vector<std::unique_ptr<WsTestClient>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(s.connect("127.0.0.2"));
        auto& c = *peers.back();
        ASSERT_TRUE(c.upgraded()) << i;
        // 12 MiB of audio offered; a JSON text of the largest size.
        c.json(listen("start"));
        for (int k = 0; k < 192; ++k) c.binary(std::string(64 * 1024, static_cast<char>(k)));
        c.text(heavy);
        c.json(ping(i));
        EXPECT_EQ(c.next()->payload, json({{"ts", i}, {"type", "pong"}}).dump());
    }
    const auto grown = held_bytes() - before;
    EXPECT_LT(grown, 64 << 20) << grown / 1024 << " KiB";
}

}  // namespace
}  // namespace vantrel::lan_realtime
