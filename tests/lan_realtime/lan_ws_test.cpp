// The LAN voice session's pieces without a socket: frame heads, the frame
// reader with reassembly, the close status, the control messages, the
// sentence splitter and the settings of LAN turns.
#include "lan_realtime/lan_ws.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan_realtime/lan_voice_turn.hpp"
#include "lan_realtime/lan_ws_session.hpp"
#include "settings/desktop_settings.hpp"
#include "ws_test_client.hpp"

namespace vantrel::lan_realtime {
namespace {

using testing::LengthForm;
using testing::ws_frame;
using Kind = LanWsIncoming::Kind;

// The lengths sit on both sides of every change of form: 125 still fits the second byte, 126 takes
// the marker 0x7E and two big-endian bytes, 65536 takes 0x7F and eight. The top bit of the second
// byte, which would announce a mask, stays clear in all of them.
TEST(LanWsFrames, ServerHeadsUseTheShortestLength) {
    const struct {
        std::uint64_t length;
        // A head with a zero byte in it is built with an explicit length; from a bare literal the
        // string would end at the first NUL and the expected head would come out too short.
        std::string head;
    } cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7D"},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, "\x81\x7E\xFF\xFF"},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) EXPECT_EQ(lan_ws_frame_header(LanWsOpcode::text, c.length), c.head) << c.length;
    // The first byte is the FIN bit 0x80 plus the opcode, so binary (2) gives 0x82, close (8) 0x88
    // and pong (10) 0x8A.
    EXPECT_EQ(lan_ws_frame_header(LanWsOpcode::binary, 3), "\x82\x03");
    EXPECT_EQ(lan_ws_frame_header(LanWsOpcode::pong, 0), std::string("\x8A\x00", 2));
    EXPECT_EQ(lan_ws_frame_header(LanWsOpcode::close, 2), "\x88\x02");
}

// The status is the first two payload bytes, big-endian: 0x03E9 is 3 * 256 + 233 = 1001. A payload
// too short to hold one gives 1000 (0x03E8), and so do 1005, 1006 and 1015, which the protocol
// reserves and forbids in a close frame. Other values, even 0, are returned as they came.
TEST(LanWsFrames, CloseStatus) {
    const struct {
        std::string payload;
        std::string status;
    } cases[] = {
        {"", "\x03\xE8"},
        {"\x03", "\x03\xE8"},
        {"\x03\xE9", "\x03\xE9"},                // 1001 verbatim
        {"\x03\xE9going away", "\x03\xE9"},      // the reason is not echoed
        {"\x03\xED", "\x03\xE8"},                // 1005
        {"\x03\xEE", "\x03\xE8"},                // 1006
        {"\x03\xF7", "\x03\xE8"},                // 1015
        {"\x0F\xA0", "\x0F\xA0"},                // 4000
        {std::string("\x00\x00", 2), std::string("\x00\x00", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(lan_ws_close_status(c.payload), c.status);
}

// Feeds the bytes in pieces of the given step, or in one go when the step is 0. The messages are
// returned after a failure too, so a case can state what was read before the bad frame.
std::vector<LanWsIncoming> read_all(const std::string& bytes, bool expect_ok, std::size_t step = 0) {
    LanWsFrameReader reader;
    std::vector<LanWsIncoming> out;
    bool ok = true;
    if (step == 0) {
        ok = reader.feed(bytes, out);
    } else {
        // substr shortens the last piece by itself. The loop ends at the first false, so a reader
        // that has failed is not fed again.
        for (std::size_t i = 0; i < bytes.size() && ok; i += step) ok = reader.feed(std::string_view(bytes).substr(i, step), out);
    }
    EXPECT_EQ(ok, expect_ok);
    return out;
}

TEST(LanWsFrames, ReaderMessagesAndErrors) {
    const std::string text200(200, 't');
    const std::string long_text(70000, 'l');
    // Two cases show how an open collection is replaced. After the fragment {"x, a FIN text frame
    // with {"type":"pi does not finish a message: it drops the old piece and starts over, and the
    // continuation completes {"type":"ping","ts":7}. A new first fragment does the same, and its
    // opcode decides the kind: old, new and ! come out as the binary message new!.
    const struct Case {
        const char* what;
        // 0xF1 is FIN, the three RSV bits and opcode 1. The last case is a head without payload:
        // it announces 0x01000001 = 16777217 bytes, one above the limit, and has to fail on the
        // length field.
        std::string bytes;
        bool ok;
        // Messages stand in the order in which they are completed, so a ping between fragments
        // comes before the message it interrupts. After a close the reader still reports success
        // but adds nothing more.
        std::vector<LanWsIncoming> messages;
    } cases[] = {
        {"masked text", ws_frame(0x81, "hi"), true, {{Kind::text, "hi"}}},
        {"unmasked text", ws_frame(0x81, "hi", false), true, {{Kind::text, "hi"}}},
        {"RSV bits ignored", ws_frame(0xF1, "hi"), true, {{Kind::text, "hi"}}},
        {"empty binary", ws_frame(0x82, ""), true, {{Kind::binary, ""}}},
        {"16-bit length for 5 bytes", ws_frame(0x82, "abcde", true, LengthForm::bits16), true, {{Kind::binary, "abcde"}}},
        {"64-bit length for 5 bytes", ws_frame(0x82, "abcde", false, LengthForm::bits64), true, {{Kind::binary, "abcde"}}},
        {"70000 bytes", ws_frame(0x81, long_text), true, {{Kind::text, long_text}}},
        {"fragments", ws_frame(0x01, text200.substr(0, 100)) + ws_frame(0x80, text200.substr(100)), true,
         {{Kind::text, text200}}},
        {"three fragments, a ping between",
         ws_frame(0x02, "ab") + ws_frame(0x89, "p") + ws_frame(0x00, "cd") + ws_frame(0x80, "ef"), true,
         {{Kind::ping, "p"}, {Kind::binary, "abcdef"}}},
        {"a FIN data frame restarts the collection",
         ws_frame(0x01, "{\"x") + ws_frame(0x81, "{\"type\":\"pi") + ws_frame(0x80, "ng\",\"ts\":7}"), true,
         {{Kind::text, "{\"type\":\"ping\",\"ts\":7}"}}},
        {"a new first fragment drops the old", ws_frame(0x01, "old") + ws_frame(0x02, "new") + ws_frame(0x80, "!"), true,
         {{Kind::binary, "new!"}}},
        {"pong ignored", ws_frame(0x8A, "x") + ws_frame(0x81, "a"), true, {{Kind::text, "a"}}},
        {"close stops the reading", ws_frame(0x88, "\x03\xE9") + ws_frame(0x81, "after"), true,
         {{Kind::close, "\x03\xE9"}}},
        {"lone continuation", ws_frame(0x81, "a") + ws_frame(0x80, "b"), false, {{Kind::text, "a"}}},
        {"opcode 3", ws_frame(0x83, "x"), false, {}},
        {"opcode 11", ws_frame(0x8B, "x"), false, {}},
        {"64-bit length 16777217", std::string("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_all(c.bytes, c.ok), c.messages);
        // Single bytes cut through the length field, the mask and the payload, so the reader has
        // to carry a half-read head from one call to the next. Steps of 7 move the cuts: the 8
        // bytes of the masked "hi" arrive as 7 and 1.
        EXPECT_EQ(read_all(c.bytes, c.ok, 1), c.messages);  // byte by byte
        EXPECT_EQ(read_all(c.bytes, c.ok, 7), c.messages);
    }
}

TEST(LanWsFrames, SizeLimitsOnBothSides) {
    // 16777216 in one frame is read; the head alone holds nothing.
    {
        LanWsFrameReader reader;
        std::vector<LanWsIncoming> out;
        // The length field is 0x01000000 = 16777216, exactly the limit. The mask bit is clear, so
        // the blocks below can be fed as plain payload.
        const std::string head("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x00", 10);
        ASSERT_TRUE(reader.feed(head, out));
        const std::string block(1 << 20, 'z');
        // 16 blocks of 1048576 bytes make up the announced 16777216, so the message is complete
        // with the last block and not before.
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(reader.feed(block, out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].payload.size(), kLanWsMaxPayload);
        // The frame arrived in 17 calls and still counts once.
        EXPECT_EQ(reader.frames(), 1u);
    }
    // A collection may reach 16777216 and not one byte more.
    for (const std::uint64_t extra : {0u, 1u}) {
        LanWsFrameReader reader;
        std::vector<LanWsIncoming> out;
        // The first fragment stops ten bytes short of the limit, so a second one of 10 bytes fills
        // the collection exactly and one of 11 goes over it. On its own, neither frame is too
        // large.
        const std::string first(kLanWsMaxPayload - 10, 'a');
        ASSERT_TRUE(reader.feed(ws_frame(0x02, first, false), out));
        const bool ok = reader.feed(ws_frame(0x80, std::string(10 + extra, 'b'), false), out);
        EXPECT_EQ(ok, extra == 0);
        EXPECT_EQ(out.size(), extra == 0 ? 1u : 0u);
    }
}

TEST(LanWsFrames, SmallerLimitsOnBothSides) {
    // The three limits are for text, binary and control payloads, in that order. A fragmented
    // message is measured by its sum against the limit of the kind it began with: 600 + 401 = 1001
    // fails as text, 1500 + 501 = 2001 as binary.
    const LanWsLimits limits{1000, 2000, 125};
    const struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"text at its limit", ws_frame(0x81, std::string(1000, 't')), true},
        {"text one over", ws_frame(0x81, std::string(1001, 't')), false},
        {"text fragments at the limit", ws_frame(0x01, std::string(600, 't')) + ws_frame(0x80, std::string(400, 't')), true},
        {"text fragments one over", ws_frame(0x01, std::string(600, 't')) + ws_frame(0x80, std::string(401, 't')), false},
        {"binary at its limit", ws_frame(0x82, std::string(2000, 'b')), true},
        {"binary one over", ws_frame(0x82, std::string(2001, 'b')), false},
        {"binary fragments one over", ws_frame(0x02, std::string(1500, 'b')) + ws_frame(0x80, std::string(501, 'b')), false},
        {"ping at 125", ws_frame(0x89, std::string(125, 'p')), true},
        {"ping at 126", ws_frame(0x89, std::string(126, 'p')), false},
        {"close at 126", ws_frame(0x88, std::string(126, 'c')), false},
        {"pong at 126", ws_frame(0x8A, std::string(126, 'c')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LanWsFrameReader reader;
        reader.set_limits(limits);
        std::vector<LanWsIncoming> out;
        // Refused from the head alone: nothing of the payload is needed.
        const std::size_t head = c.bytes.size() - (c.bytes.size() > 1000 ? 1000 : 0);
        // Input above 1000 bytes is cut so that its last 1000 bytes come in the second call. The
        // text one over is a frame of 1009 bytes, so the first piece is 9: the head with its mask
        // and one payload byte. Shorter input goes in whole, and the second call then gets an
        // empty view, which must succeed and add nothing. Either call may report the failure.
        bool ok = reader.feed(std::string_view(c.bytes).substr(0, head), out);
        if (ok) ok = reader.feed(std::string_view(c.bytes).substr(head), out);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out.size(), c.ok ? 1u : 0u);
    }
    // The defaults are the 16 MiB of every frame and message.
    LanWsFrameReader reader;
    std::vector<LanWsIncoming> out;
    // Without set_limits a control payload is not held to 125 bytes, so a session that wants the
    // smaller bounds has to set them itself.
    EXPECT_TRUE(reader.feed(ws_frame(0x89, std::string(70000, 'p')), out));
    EXPECT_TRUE(reader.feed(ws_frame(0x81, std::string(1u << 20, 't')), out));
    EXPECT_EQ(out.size(), 2u);
}

// One message at a time: what follows it in the same bytes is read with the
// limits set after it, both ways.
TEST(LanWsFrames, OneMessageAtATimeTakesTheLimitsSetAfterIt) {
    const std::string first = ws_frame(0x81, "{}");
    // Both fragments are below 1000 bytes, but together they make 1100, so a limit of 1000 is
    // crossed when the continuation is added. The ping stands between them to show that it is
    // still delivered first.
    const std::string pieces = ws_frame(0x01, std::string(600, 't')) + ws_frame(0x89, "p") +
                               ws_frame(0x80, std::string(500, 't'));
    const std::string all = first + pieces + ws_frame(0x82, std::string(1500, 'b'));
    const struct {
        const char* what;
        LanWsLimits before;
        // Empty braces stand for the default limits. With "larger after", the 1100 bytes of text
        // and the 1500 of binary would both fail under the limits set before, so the case passes
        // only if the new ones apply to the bytes already waiting.
        LanWsLimits after;
        bool ok;
    } cases[] = {
        {"larger after", {1000, 1000, 125}, {}, true},
        {"smaller after", {}, {1000, 1000, 125}, false},
        {"the same", {2000, 2000, 125}, {2000, 2000, 125}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LanWsFrameReader reader;
        reader.set_limits(c.before);
        std::vector<LanWsIncoming> out;
        std::string_view bytes = all;
        // feed_one moves the view past what it has read and leaves the rest to the caller. The
        // view points into the string built above, which has to stay alive and unchanged until the
        // loop is done.
        ASSERT_TRUE(reader.feed_one(bytes, out));
        ASSERT_EQ(out, (std::vector<LanWsIncoming>{{Kind::text, "{}"}}));
        EXPECT_EQ(bytes.size(), all.size() - first.size());
        reader.set_limits(c.after);
        std::vector<Kind> kinds;
        bool ok = true;
        while (ok && !bytes.empty()) {
            // Cleared before every call, so that the size checked below counts the messages of
            // this call alone.
            out.clear();
            ok = reader.feed_one(bytes, out);
            EXPECT_LE(out.size(), 1u);
            for (const auto& m : out) kinds.push_back(m.kind);
        }
        // With "smaller after" the ping gets through, then 600 + 500 = 1100 exceeds 1000 and the
        // loop ends before the binary frame is reached.
        EXPECT_EQ(ok, c.ok);
        // The control frame comes before the fragmented message ends.
        const std::vector<Kind> expected = c.ok ? std::vector<Kind>{Kind::ping, Kind::text, Kind::binary}
                                                : std::vector<Kind>{Kind::ping};
        EXPECT_EQ(kinds, expected);
    }
}

struct HandlerRig {
    LanRealtimeConnection conn;
    settings::DesktopSettings stored = settings::default_desktop_settings();
    HandlerRig() {
        conn.session_id = "lan_7";
        // The callback returns a copy of the stored settings at the time of the call, so a test
        // can change them between messages. It captures this, so a copied or moved rig would still
        // read from the old object.
        conn.context.settings = [this] { return stored; };
    }
    // The message goes through its text form, so parsing is tested along with the handling.
    LanWsReaction on(const nlohmann::json& j) { return lan_ws_on_text(conn, j.dump()); }
    std::string reply(const nlohmann::json& j) {
        auto r = on(j);
        // Any count but one becomes a marker text with the number in it. The comparison then fails
        // and shows the count, and no missing element is read.
        return r.replies.size() == 1 ? r.replies[0].payload : "<" + std::to_string(r.replies.size()) + " replies>";
    }
};

TEST(LanWsMessages, HelloStoresWhatIsValid) {
    HandlerRig rig;
    rig.stored.local_brain_target = "openclaw";
    // The hello names no target, so the reply takes it from the stored settings and builds the
    // provider name from it. The expected text has its keys in alphabetical order, as
    // nlohmann::json writes them.
    EXPECT_EQ(rig.reply({{"type", "hello"}}),
              R"({"active_rtc_provider":"lan-openclaw","audio_params":{"channels":1,"format":"pcm","frame_duration":60,)"
              R"("sample_rate":16000},"brain_target":"openclaw","session_id":"lan_7","transport":"lan_local_ws","type":"hello"})");
    const struct {
        // The rates run in order on one connection, and a refused one leaves the last valid rate
        // in place. That is why 7999 expects 8000 and 48001 expects 48000. Both ends, 8000 and
        // 48000, are accepted; negative numbers, floating-point numbers and strings are not.
        nlohmann::json rate;
        std::uint32_t stored;
    } rates[] = {{8000, 8000}, {7999, 8000}, {48000, 48000}, {48001, 48000}, {-16000, 48000}, {16000.0, 48000},
                 {"22050", 48000}, {22050, 22050}};
    for (const auto& r : rates) {
        auto reply = rig.reply({{"type", " HELLO "}, {"audio_params", {{"sample_rate", r.rate}}}});
        EXPECT_EQ(rig.conn.sample_rate, r.stored) << r.rate;
        // The reply states 16000 whatever rate the client has sent; the client's rate is kept in
        // the connection.
        EXPECT_NE(reply.find(R"("sample_rate":16000)"), std::string::npos);
    }
    // Texts are trimmed before they are stored, and the target is put in lower case too. A blank
    // locale counts as absent.
    rig.on({{"type", "hello"}, {"locale", "  zh-CN "}, {"ui_locale", " "}, {"brain_target", " Terminal "}});
    EXPECT_EQ(rig.conn.locale, "zh-CN");
    EXPECT_EQ(rig.conn.ui_locale, std::nullopt);
    EXPECT_EQ(rig.conn.brain_target, "terminal");
    // A target that is unknown, not a string or empty leaves the earlier choice alone and does not
    // clear it.
    for (const nlohmann::json& bad : {nlohmann::json("terminal:codex"), nlohmann::json(1), nlohmann::json("")}) {
        auto reply = rig.reply({{"type", "listen"}, {"state", "nothing"}, {"brain_target", bad}});
        EXPECT_EQ(rig.conn.brain_target, "terminal") << bad;
    }
    // A later hello without a target keeps the one chosen on this connection; it does not go back
    // to "openclaw" from the settings.
    EXPECT_NE(rig.reply({{"type", "hello"}}).find(R"("active_rtc_provider":"lan-terminal")"), std::string::npos);
    rig.on({{"type", "listen"}, {"state", "start"}, {"brain_target", "OLLAMA"}});
    EXPECT_EQ(rig.conn.brain_target, "ollama");
}

TEST(LanWsMessages, IgnoredWithoutReply) {
    HandlerRig rig;
    // Some of these look almost valid. The object with "type" twice is refused as a whole,
    // although nlohmann::json would by default accept it and keep one of the two; a stray 0xFF
    // makes the text invalid UTF-8. A "detect" with a blank text starts no turn.
    for (const std::string text : {"", "not json", "[1,2]", "\"ping\"", R"({"type":"ping","type":"ping"})",
                                   R"({"type":"pong"})", R"({"type":7})", "{\"type\":\"ping\",\"x\":\"\xff\"}",
                                   R"({"type":"listen","state":"pause"})", R"({"type":"listen","state":"detect","text":"  "})"}) {
        // The text goes to the handler directly, because several of these inputs cannot be
        // produced by dumping a JSON value.
        auto r = lan_ws_on_text(rig.conn, text);
        EXPECT_TRUE(r.replies.empty()) << text;
        EXPECT_FALSE(r.turn) << text;
    }
    EXPECT_EQ(rig.reply({{"type", "ping"}, {"ts", 123}}), R"({"ts":123,"type":"pong"})");
    EXPECT_EQ(rig.reply({{"type", " Ping"}}), R"({"type":"pong"})");
    // The value of "ts" is sent back as it is, whatever its JSON type; without one, as in the
    // check above, the pong has no "ts" either.
    EXPECT_EQ(rig.reply({{"type", "ping"}, {"ts", {{"b", 1}, {"a", nullptr}}}}), R"({"ts":{"a":null,"b":1},"type":"pong"})");
}

TEST(LanWsMessages, AudioCollectionAndTurns) {
    HandlerRig rig;
    auto& c = rig.conn;
    // Binary before "start" is dropped; a Base64 chunk is kept.
    lan_ws_on_binary(c, std::string(700, 'x'));
    EXPECT_TRUE(c.pcm.empty());
    // Unlike binary frames, a Base64 chunk is collected even before "start". The spaces and the
    // data URL prefix are removed first, and AAAA decodes to three zero bytes.
    rig.on({{"type", "listen"}, {"state", "chunk"}, {"audio", " data:audio/pcm;base64,AAAA "}});
    EXPECT_EQ(c.pcm, std::string(3, '\0'));
    // The first member present decides, even when it is no text.
    rig.on({{"type", "listen"}, {"state", "chunk"}, {"audio", 5}, {"data", "AAAA"}});
    rig.on({{"type", "listen"}, {"state", "chunk"}, {"chunk", "AAA"}});  // not Base64
    EXPECT_EQ(c.pcm.size(), 3u);
    // AQID decodes to the bytes 1, 2 and 3, which are appended to the three zeros; the two refused
    // chunks have left no trace.
    rig.on({{"type", "listen"}, {"state", "chunk"}, {"data", "AQID"}});
    EXPECT_EQ(c.pcm, std::string("\0\0\0\x01\x02\x03", 6));

    // Cleared by hand, so that the check below proves that "start" itself sets the flag.
    c.abort->store(false);
    // A "start" interrupts the turn in progress: it raises the abort flag, advances the turn
    // number and empties the buffer before collecting again.
    rig.on({{"type", "listen"}, {"state", "start"}, {"sample_rate", 8000}});
    EXPECT_TRUE(c.abort->load());
    EXPECT_EQ(c.turns->load(), 1u);
    EXPECT_TRUE(c.pcm.empty());
    EXPECT_TRUE(c.listening);
    EXPECT_EQ(c.sample_rate, 8000u);

    // 12 MiB at most, piece by piece.
    lan_ws_on_binary(c, std::string(kLanPcmMaxBytes - 100, 'a'));
    // A piece that does not fit is dropped whole, not cut to size: 101 bytes into a gap of 100
    // leave the buffer as it was, and the next 100 fill it exactly.
    lan_ws_on_binary(c, std::string(101, 'b'));
    EXPECT_EQ(c.pcm.size(), kLanPcmMaxBytes - 100);
    lan_ws_on_binary(c, std::string(100, 'c'));
    EXPECT_EQ(c.pcm.size(), kLanPcmMaxBytes);
    rig.on({{"type", "listen"}, {"state", "chunk"}, {"audio", "AAAA"}});
    EXPECT_EQ(c.pcm.size(), kLanPcmMaxBytes);

    // A "stop" hands the collected audio to the turn and leaves the buffer empty. The turn gets
    // number 2, since "start" had already taken 1, and the abort flag is lowered again so that the
    // new turn does not begin as aborted.
    auto r = rig.on({{"type", "listen"}, {"state", "stop"}});
    ASSERT_TRUE(r.turn);
    EXPECT_TRUE(r.turn->recognise);
    EXPECT_EQ(r.turn->input.size(), kLanPcmMaxBytes);
    EXPECT_EQ(r.turn->sample_rate, 8000u);
    EXPECT_EQ(r.turn->turn_id, 2u);
    EXPECT_FALSE(c.abort->load());
    EXPECT_FALSE(c.listening);
    EXPECT_TRUE(c.pcm.empty());

    // 639 bytes: an empty stt and no turn; 640: a turn.
    for (const std::size_t n : {639u, 640u}) {
        rig.on({{"type", "listen"}, {"state", "start"}});
        lan_ws_on_binary(c, std::string(n, 'p'));
        // Read after "start", which advances the number as well; the difference checked below is
        // then due to "stop" alone. Audio that is too short uses up no number.
        const auto before = c.turns->load();
        auto stop = rig.on({{"type", "listen"}, {"state", "stop"}});
        if (n == 639) {
            ASSERT_EQ(stop.replies.size(), 1u);
            EXPECT_EQ(stop.replies[0].payload, R"({"credits_charged":0,"text":"","type":"stt"})");
            EXPECT_FALSE(stop.turn);
            EXPECT_EQ(c.turns->load(), before);
        } else {
            EXPECT_TRUE(stop.replies.empty());
            ASSERT_TRUE(stop.turn);
            EXPECT_EQ(stop.turn->turn_id, before + 1);
        }
    }

    // "abort" sets the flag only; "detect" starts a reply turn with the text.
    rig.on({{"type", "abort"}});
    EXPECT_TRUE(c.abort->load());
    const auto before = c.turns->load();
    rig.on({{"type", "abort"}});
    EXPECT_EQ(c.turns->load(), before);
    // With recognise false the input is the text itself, trimmed, and not audio. The abort flag
    // raised just before is cleared for the new turn.
    auto detect = rig.on({{"type", "listen"}, {"state", "Detect"}, {"text", "  what time is it \n"}});
    ASSERT_TRUE(detect.turn);
    EXPECT_FALSE(detect.turn->recognise);
    EXPECT_EQ(detect.turn->input, "what time is it");
    EXPECT_EQ(detect.turn->turn_id, before + 1);
    EXPECT_FALSE(c.abort->load());
}

TEST(LanVoiceTurn, SentenceSplitter) {
    using V = std::vector<std::string>;
    // The parts are 20 + 1 + 29 + 1 + 9 = 60 characters long. The first comma is the 21st
    // character, too early to split at; the second is the 51st and does split, which leaves the
    // nine c's as the rest.
    const std::string sixty = std::string(20, 'a') + "," + std::string(29, 'b') + "," + std::string(9, 'c');
    ASSERT_EQ(sixty.size(), 60u);
    const struct {
        // A full stop ends a sentence before a space or at the end of the text, so 3.5 and 2.x
        // stay whole while "e.g." is cut off. The Chinese marks and the semicolon need no space
        // after them. Line breaks split too and are removed, and blank pieces are dropped.
        std::string reply;
        V sentences;
    } cases[] = {
        {"Hello. 3.5 is fine! ok", {"Hello.", "3.5 is fine!", "ok"}},
        {"e.g. this", {"e.g.", "this"}},
        {"你好。今天很好！", {"你好。", "今天很好！"}},
        {sixty, {std::string(20, 'a') + "," + std::string(29, 'b') + ",", std::string(9, 'c')}},
        {"  one\r\ntwo\n\nthree;four?  ", {"one", "two", "three;", "four?"}},
        {"Version 2.x works", {"Version 2.x works"}},
        {"End.", {"End."}},
        {"   \n  ", {}},
        {"a：b，c", {"a：b，c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_reply_sentences(c.reply), c.sentences) << c.reply;
    // The comma rule starts with the 48th character of the sentence.
    const std::string at47 = std::string(46, 'x') + ",y";
    // Here the comma is the 47th character and the text stays whole; with one more x it is the
    // 48th and ends the sentence.
    const std::string at48 = std::string(47, 'x') + ",y";
    EXPECT_EQ(split_reply_sentences(at47).size(), 1u);
    EXPECT_EQ(split_reply_sentences(at48), (V{std::string(47, 'x') + ",", "y"}));
}

TEST(LanVoiceTurn, SettingsForLanTurns) {
    settings::DesktopSettings s = settings::default_desktop_settings();
    // The name is given in mixed case, and the result below shows that it is still recognised as
    // the cloud mode.
    s.asr_mode = decltype(s.asr_mode)::from_text("Vantrel_Cloud");
    s.tts_mode = settings::TtsMode::vantrel_cloud;
    s.asr_locale = "en-US";
    s.language = "en";
    // Both cloud modes are replaced by macos for the turn, and the two texts are trimmed and take
    // the place of the stored locale and language.
    auto out = lan_asr_provider(s, std::string(" zh-CN "), std::string(" zh-TW "));
    EXPECT_EQ(out.asr_mode, settings::AsrMode::macos);
    EXPECT_EQ(out.tts_mode, settings::TtsMode::macos);
    EXPECT_EQ(out.asr_locale, "zh-CN");
    EXPECT_EQ(out.language, "zh-TW");
    // Blank or absent texts change nothing; other modes stay.
    s.asr_mode = settings::AsrMode::whisper;
    s.tts_mode = settings::TtsMode::openai;
    // The locale and language of s have not been set again since the first call, so finding
    // "en-US" and "en" below also shows that the call left its input unchanged.
    out = lan_asr_provider(s, std::string("  "), std::nullopt);
    EXPECT_EQ(out.asr_mode, settings::AsrMode::whisper);
    EXPECT_EQ(out.tts_mode, settings::TtsMode::openai);
    EXPECT_EQ(out.asr_locale, "en-US");
    EXPECT_EQ(out.language, "en");
}

}  // namespace
}  // namespace vantrel::lan_realtime
