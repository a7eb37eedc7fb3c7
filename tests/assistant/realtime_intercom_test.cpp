// The OpenAI Realtime voice turn against the fake Realtime server: what goes
// up and in which order, what comes back, how the turn fails, the handshake,
// TLS, the deadline and the key test.
#include "assistant/realtime_intercom.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/openai_key.hpp"
#include "media/pcm16_bytes.hpp"
#include "media/resample.hpp"
#include "platform/fake_credential_store.hpp"
#include "platform/openai_api.hpp"
#include "platform/tls_trust.hpp"
#include "sim/realtime_sim.hpp"
#include "sim/sim_codec.hpp"
#include "sim/tls_front.hpp"
#include "support/eventually.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::assistant {
namespace {

using nlohmann::json;
using sim::RealtimeSim;
using sim::RealtimeSimStep;
using std::chrono::milliseconds;

// Plays complete voice turns over a loopback connection to a scripted server. A test sets the
// server's reply steps, turn() connects and sends the recording, and the result is compared with
// the script while server.connections() shows what went up. Further tests replace the address or
// the trust settings through scoped guards, and the last one feeds the receiver by hand without a
// network. The deadlines made here are absolute points on the steady clock, so a change of the
// system time cannot move them.
auto soon(milliseconds ms = milliseconds(30'000)) { return std::chrono::steady_clock::now() + ms; }

// A fixed, uneven signal between -1000 and 1000: the first samples are -1000, -903, -806. It
// repeats after 2001 samples, so upload pieces that were lost, doubled or swapped would show when
// they are joined again.
media::Pcm16 pattern(std::size_t n) {
    media::Pcm16 out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>((i * 97) % 2001) - 1000;
    return out;
}

// The count is in bytes, and a sample takes two: 480 bytes are 240 samples.
std::string pcm_bytes(std::size_t n, char fill = '\x11') { return std::string(n, fill); }

// A loopback port that takes connections into its backlog and never answers.
class SilentListener {
public:
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back. There is no accept: the kernel completes the TCP connection from the backlog, so a
    // client connects and then waits for a handshake answer that never comes. If a step fails,
    // port_ stays 0.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The server comes first because the address guard reads its api_base() while being built. The
// guards are declared after what they refer to, so they put the earlier settings back before the
// server and the store go away.
struct Realtime : ::testing::Test {
    RealtimeSim server;
    platform::FakeCredentialStore store;
    testing::ScopedTools<const platform::CredentialStore*> store_installed{&store};
    testing::ScopedTools<platform::OpenAiApiSettings> address{{server.api_base()}};

    // The blanks around the key are deliberate: the handshake must carry it trimmed. Connecting
    // and talking each get a deadline of their own, so together they may take up to twice the
    // limit. A failed connection comes back as the turn's error.
    Result<RealtimeTurnResult> turn(const RealtimeSessionConfig& config, milliseconds limit = milliseconds(30'000)) {
        auto connection = connect_openai_realtime(" sk-test ", soon(limit));
        if (!connection) return std::move(connection).error();
        return openai_realtime_voice_turn(std::move(connection).value(), config, soon(limit));
    }

    // The script must be in place before the client connects. Ten samples are enough where the
    // test is about the reply.
    Result<RealtimeTurnResult> reply_with(std::vector<RealtimeSimStep> steps) {
        server.set_reply(std::move(steps));
        return turn({pattern(10), "Be brief.", {}});
    }

    // Parses the messages of one connection in the order they arrived; an unknown index or invalid
    // JSON throws and fails the test.
    std::vector<json> received(std::size_t connection = 0) {
        std::vector<json> out;
        const auto conns = server.connections();
        for (const auto& m : conns.at(connection).messages) out.push_back(json::parse(m));
        return out;
    }
};

TEST_F(Realtime, UploadGoesUpInOrder) {
    // 24000 samples are 1.5 seconds at 16 kHz. Two earlier exchanges, the first without a reply,
    // become three history items.
    RealtimeSessionConfig config{pattern(24000), "Be brief.", {{"hi", ""}, {"how are you", "fine"}}};
    server.set_reply(sim::realtime_sim_reply("u", "r", pcm_bytes(200)));
    auto result = turn(config);
    ASSERT_TRUE(result) << result.error().text();

    const auto conns = server.connections();
    ASSERT_EQ(conns.size(), 1u);
    const auto& messages = conns[0].messages;
    // One session.update, three history items, three appends, the commit and the response.create
    // make nine.
    ASSERT_EQ(messages.size(), 9u);
    // Compared as text, with the keys in the alphabetical order in which the JSON library writes
    // them. Turn detection is null, so the server does not decide where the speech ends; the
    // commit does.
    EXPECT_EQ(messages[0],
              R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},)"
              R"("transcription":{"model":"whisper-1"},"turn_detection":null},"output":{"format":{"rate":24000,)"
              R"("type":"audio/pcm"},"voice":"alloy"}},"instructions":"Be brief.","output_modalities":["audio"],)"
              R"("type":"realtime"},"type":"session.update"})");
    // An empty reply sends only the user item.
    EXPECT_EQ(messages[1], R"({"item":{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"},)"
                           R"("type":"conversation.item.create"})");
    EXPECT_EQ(messages[2], R"({"item":{"content":[{"text":"how are you","type":"input_text"}],"role":"user",)"
                           R"("type":"message"},"type":"conversation.item.create"})");
    EXPECT_EQ(messages[3], R"({"item":{"content":[{"text":"fine","type":"output_text"}],"role":"assistant",)"
                           R"("type":"message"},"type":"conversation.item.create"})");
    // 24000 samples: 36000 at 24 kHz, 72000 bytes in three appends.
    std::string uploaded;
    for (std::size_t i = 4; i < 7; ++i) {
        const json append = json::parse(messages[i]);
        EXPECT_EQ(append["type"], "input_audio_buffer.append");
        // Just the type and the audio, no other field.
        EXPECT_EQ(append.size(), 2u);
        const auto piece = sim::sim_base64_decode(append["audio"].get<std::string>());
        ASSERT_TRUE(piece);
        // 72000 bytes split evenly into three pieces of 24000, or 12000 samples each, so no sample
        // is cut in two.
        EXPECT_EQ(piece->size(), 24000u);
        uploaded += *piece;
    }
    // The joined pieces must equal the resampled recording byte for byte, which covers their order
    // as well as their content.
    EXPECT_EQ(uploaded, media::pcm16_samples_to_bytes(media::resample_16k_to_24k(config.samples)));
    EXPECT_EQ(messages[7], R"({"type":"input_audio_buffer.commit"})");
    EXPECT_EQ(messages[8], R"({"type":"response.create"})");

    // The handshake adds only the key.
    EXPECT_EQ(conns[0].target, "/v1/realtime?model=gpt-realtime");
    std::vector<std::string> names;
    std::string authorization;
    for (const auto& [name, value] : conns[0].handshake_headers) {
        names.push_back(name);
        if (name == "Authorization") authorization = value;
    }
    EXPECT_EQ(authorization, "Bearer sk-test");
    for (const auto& name : names) EXPECT_NE(name, "User-Agent");
    EXPECT_EQ(names.size(), 6u);  // Host, Upgrade, Connection, Sec-WebSocket-Key/-Version, Authorization
    // The server notices the close on its own time, perhaps after the turn has returned, so this
    // waits instead of checking once.
    EXPECT_TRUE(testing::eventually([&] { return server.connections()[0].closed; }));
}

TEST_F(Realtime, EmptyRecordingSendsNoAppend) {
    server.set_reply(sim::realtime_sim_reply("", "", pcm_bytes(2)));
    ASSERT_TRUE(turn({{}, "x", {}}));
    std::vector<std::string> types;
    for (const auto& m : received()) types.push_back(m["type"]);
    // No samples means no append at all, not one with empty audio; the commit and the request for
    // a response still follow.
    EXPECT_EQ(types, (std::vector<std::string>{"session.update", "input_audio_buffer.commit", "response.create"}));
}

TEST_F(Realtime, ReplyBecomesAClipWithBothTranscripts) {
    // 12000 samples at 24 kHz: 8000 at 16 kHz, 4000 bytes of codes and the header.
    auto result = reply_with(sim::realtime_sim_reply("What time is it?", "Half past.", pcm_bytes(24000)));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->reply_clip.size(), 4004u);
    EXPECT_EQ(result->user_transcript, "What time is it?");
    EXPECT_EQ(result->reply_transcript, "Half past.");
}

TEST_F(Realtime, ReplyAudioCapacity) {
    // 1536000 bytes pass (one message of about 2 MB of Base64), one more fails.
    auto steps = sim::realtime_sim_reply("", "", pcm_bytes(1536000), "completed", 1536000);
    auto result = reply_with(steps);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->reply_clip.size(), 256004u);  // 32 s at 16 kHz, half a byte a sample

    steps = sim::realtime_sim_reply("", "", pcm_bytes(1536000), "completed", 1536000);
    // Placed before the last step, since audio after response.done would come too late to count.
    // One byte is not even a whole sample, so the limit is kept in bytes.
    steps.insert(steps.end() - 1, RealtimeSimStep::event(sim::realtime_sim_delta(pcm_bytes(1))));
    result = reply_with(steps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Reply exceeded clock audio capacity");
}

TEST_F(Realtime, FailedTurns) {
    const std::string audio = pcm_bytes(480);
    auto done = [](const char* status) {
        return RealtimeSimStep::event({{"type", "response.done"}, {"response", {{"status", status}}}});
    };
    // Valid audio, so in the cases that begin with it the failure cannot come from a missing
    // reply.
    auto delta = RealtimeSimStep::event(sim::realtime_sim_delta(audio));
    struct Case {
        const char* name;
        std::vector<RealtimeSimStep> steps;
        const char* error;
    };
    // The status must be "completed" and audio must have arrived; either one alone is not enough.
    // An error event shows its code when that is text and a general phrase otherwise, and its
    // message is not passed on. "AAA" is three characters, not a full Base64 group of four.
    const Case cases[] = {
        {"incomplete", sim::realtime_sim_reply("u", "r", audio, "incomplete"), "OpenAI did not complete the audio reply"},
        {"no audio", sim::realtime_sim_reply("u", "r", ""), "OpenAI did not complete the audio reply"},
        {"done without response", {delta, RealtimeSimStep::event({{"type", "response.done"}})},
         "OpenAI did not complete the audio reply"},
        {"error without code", {RealtimeSimStep::event({{"type", "error"}, {"error", {{"message", "m"}}}})},
         "OpenAI Realtime: request failed"},
        {"error code not text", {RealtimeSimStep::event({{"type", "error"}, {"error", {{"code", 5}}}})},
         "OpenAI Realtime: request failed"},
        {"error with code", {delta, RealtimeSimStep::event({{"type", "error"}, {"error", {{"code", "rate_limit"}}}})},
         "OpenAI Realtime: rate_limit"},
        {"bad base64",
         {RealtimeSimStep::event({{"type", "response.output_audio.delta"}, {"delta", "AAA"}}), done("completed")},
         "Invalid OpenAI audio"},
        {"close mid-turn", {delta, {RealtimeSimStep::close, ""}}, "OpenAI closed the voice session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a new connection to the same server, and its script replaces the
        // previous one.
        auto result = reply_with(c.steps);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
}

TEST_F(Realtime, SilentServerEndsAtTheDeadline) {
    // With no steps the server accepts the connection and stays silent, so nothing but the
    // deadline can end the turn.
    server.set_reply({});
    auto result = turn({pattern(10), "x", {}}, milliseconds(400));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "OpenAI Realtime timed out");
    // The code lets a caller recognise a timeout without comparing texts.
    EXPECT_EQ(result.error().code(), util::kWsTimeoutCode);
}

TEST_F(Realtime, KeyWithAControlCharacterSendsNothing) {
    // The control characters sit inside the key, where trimming does not reach them. A line break
    // there would end the Authorization header and begin another one. In "\x7ftest" the escape
    // stops before the t, which is not a hexadecimal digit.
    for (const char* key : {"sk-\ntest", "sk-\rtest", "sk-\x7ftest", "sk-\x01test"}) {
        auto connection = connect_openai_realtime(key, soon());
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().text(), "Invalid OpenAI key");
        // The message must not repeat any part of the key, since error texts may be shown or
        // logged.
        EXPECT_EQ(connection.error().text().find("sk-"), std::string::npos);
    }
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(Realtime, OneTurnThroughTls) {
    sim::TlsFront tls(server.port());
    // Lies over the fixture's own address until the end of the test; the TLS front passes the
    // traffic on to the same server.
    testing::ScopedTools<platform::OpenAiApiSettings> over_tls{{tls.base_url() + "/v1"}};
    {
        // The test authority is not in the system store: refused.
        auto connection = connect_openai_realtime("sk-test", soon());
        ASSERT_FALSE(connection);
        // rfind with position 0 tests for a prefix. What follows it is the reason for the failure,
        // whose wording is not fixed here.
        EXPECT_EQ(connection.error().text().rfind("OpenAI Realtime connection failed: ", 0), 0u);
    }
    // Set after the refused attempt, so the same address fails without this authority and works
    // with it.
    testing::ScopedTools<platform::TlsTrustSettings> trust{{tls.ca_file().string()}};
    server.set_reply(sim::realtime_sim_reply("u", "r", pcm_bytes(24000)));
    auto result = turn({pattern(100), "x", {}});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->reply_clip.size(), 4004u);
}

TEST_F(Realtime, OpenAiAddressOnTheWebSocketScheme) {
    // substr(4) cuts off "http" and keeps the rest from "://" on, so http becomes ws; in the same
    // way https becomes wss.
    EXPECT_EQ(openai_realtime_url().value(), "ws" + server.api_base().substr(4) + "/realtime?model=gpt-realtime");
    testing::ScopedTools<platform::OpenAiApiSettings> public_address{{""}};
    EXPECT_EQ(openai_realtime_url().value(), "wss://api.openai.com/v1/realtime?model=gpt-realtime");
    // Plain http passed above for the loopback server but is refused for a remote host, where the
    // key would travel unencrypted.
    testing::ScopedTools<platform::OpenAiApiSettings> remote_plain{{"http://example.test/v1"}};
    EXPECT_EQ(openai_realtime_url().error().text(), "Invalid OpenAI API address");
}

TEST_F(Realtime, KeyTest) {
    // Blank and none stored.
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        auto tested = test_openai_intercom_key(key);
        ASSERT_FALSE(tested);
        EXPECT_EQ(tested.error().text(), "OpenAI key unavailable in system credential store");
    }
    EXPECT_TRUE(server.connections().empty());

    // A good key opens and drops; no event goes out.
    ASSERT_TRUE(test_openai_intercom_key(std::string("sk-given")));
    store.put(std::string(kOpenAiKeyService), std::string(kOpenAiKeyAccount), "sk-stored");
    // The blank falls back to the stored key, now that there is one. The call before it used the
    // given key while the store was empty.
    ASSERT_TRUE(test_openai_intercom_key(std::string(" ")));
    ASSERT_TRUE(testing::eventually([&] {
        const auto c = server.connections();
        // The size is checked first, so the two elements are not touched before they exist.
        return c.size() == 2 && c[0].closed && c[1].closed;
    }));
    const auto conns = server.connections();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(conns[i].messages.empty());
        std::string authorization;
        for (const auto& [name, value] : conns[i].handshake_headers)
            if (name == "Authorization") authorization = value;
        // Connections are listed in the order they were opened: first the given key, then the
        // stored one.
        EXPECT_EQ(authorization, i == 0 ? "Bearer sk-given" : "Bearer sk-stored");
    }
}

TEST_F(Realtime, KeyTestOfAStalledHandshakeTimesOut) {
    // The TCP connection succeeds and the handshake then hangs, so the time limit has to cover the
    // handshake as well as the connect.
    SilentListener silent;
    testing::ScopedTools<platform::OpenAiApiSettings> stalled{{silent.api_base()}};
    auto tested = test_openai_intercom_key(std::string("sk-test"), milliseconds(300));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().text(), "OpenAI Realtime timed out");
    // A refused connection is a connection failure.
    testing::ScopedTools<platform::OpenAiApiSettings> refused{{"http://127.0.0.1:9/v1"}};
    // No short limit here: a refusal arrives by itself, and its text must differ from that of a
    // timeout.
    tested = test_openai_intercom_key(std::string("sk-test"));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().text().rfind("OpenAI Realtime connection failed: ", 0), 0u);
}

// The receiver alone, one message at a time.
TEST(RealtimeReceiver, MessagesOneAtATime) {
    using Step = RealtimeTurnReceiver::Step;
    // The first argument of feed() says whether the frame is text. Unknown event types and JSON
    // that is not an object are passed over, so new kinds of server events do not end a turn.
    RealtimeTurnReceiver r;
    EXPECT_EQ(r.feed(false, "not json"), Step::more);  // binary frames are ignored
    EXPECT_EQ(r.feed(true, R"({"type":"session.created"})"), Step::more);
    EXPECT_EQ(r.feed(true, R"([1,2])"), Step::more);
    EXPECT_EQ(r.feed(true, R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"a"})"),
              Step::more);
    EXPECT_EQ(r.user_transcript(), "a");
    // A later one replaces it; one without a text transcript empties it.
    EXPECT_EQ(r.feed(true, R"({"type":"conversation.item.input_audio_transcription.completed","transcript":7})"),
              Step::more);
    EXPECT_EQ(r.user_transcript(), "");
    EXPECT_EQ(r.feed(true, R"({"type":"response.output_audio_transcript.done","transcript":"b"})"), Step::more);
    EXPECT_EQ(r.reply_transcript(), "b");
    EXPECT_EQ(r.feed(true, R"({"type":"response.output_audio.delta"})"), Step::more);  // missing: empty
    EXPECT_EQ(r.reply_bytes(), 0u);
    // Eight Base64 characters with two of padding make 4 bytes; the count is of decoded audio, not
    // of the text received.
    EXPECT_EQ(r.feed(true, R"({"type":"response.output_audio.delta","delta":"AQIDBA=="})"), Step::more);
    EXPECT_EQ(r.reply_bytes(), 4u);
    EXPECT_EQ(r.feed(true, R"({"type":"response.done","response":{"status":"completed"}})"), Step::finished);
    // Two samples of audio and a completed status are enough for a result, whether or not the
    // user's transcript is empty.
    auto result = r.finish();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reply_transcript, "b");

    RealtimeTurnReceiver broken;
    // Broken JSON in a text frame fails the turn, while the same kind of content in a binary frame
    // was ignored above.
    EXPECT_EQ(broken.feed(true, "{"), Step::failed);
    EXPECT_FALSE(broken.error().text().empty());
}

}  // namespace
}  // namespace vantrel::assistant
