// The local-talk reply pushed to the simulated clock over the sealed link.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "sim/intercom_sim.hpp"
#include "sim/serial_sim.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/ops/audio/local_talk_push.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport {
namespace {

using sim::IntercomSim;
using util::Json;

// Fills the clip with 3, 10, 17 and so on, modulo 256. The pattern repeats only every 256 bytes,
// and 1200 is no multiple of that, so a segment written at the wrong offset changes the clip's
// content.
std::vector<std::uint8_t> make_clip(std::size_t n) {
    std::vector<std::uint8_t> clip(n);
    for (std::size_t i = 0; i < n; ++i) clip[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return clip;
}

// Each test has its own clock and context, so the record, post and connection counts start at 0.
class IntercomPushTest : public ::testing::Test {
protected:
    IntercomSim clock;
    ClockLinkContext ctx = [] {
        auto c = make_clock_link_context();
        c.lan_address_policy.allow_loopback = true;  // the simulator is on 127.0.0.1
        return c;
    }();

    // Builds a target from the clock's current address, key and challenge; the flag chooses
    // WebSocket over HTTP.
    LocalTalkLanTarget lan(bool ws) {
        return {clock.base_url(), clock.pairing_key(), clock.challenge(), ws};
    }

    // (action, offset, decoded segment length) of every command the clock got.
    struct Step {
        std::string action;
        std::uint64_t offset = 0;
        std::size_t bytes = 0;
        bool operator==(const Step&) const = default;
    };
    // Reduces the clock's records to values that can be compared in one go. Offsets are filled in
    // for segments only, and for the begin command the byte count is the announced total; the play
    // command leaves both at 0.
    std::vector<Step> steps() const {
        std::vector<Step> out;
        for (const auto& r : clock.records()) {
            Step s{r.command.value("action", "")};
            if (s.action == "tts_chunk") {
                s.offset = r.command["offset"].get<std::uint64_t>();
                const std::string data = r.command["data"].get<std::string>();
                const std::size_t pad = std::count(data.begin(), data.end(), '=');
                // Four base64 characters carry three bytes, less one for each padding sign. A
                // 100-byte segment arrives as 136 characters with two signs: 136 / 4 * 3 - 2 =
                // 100.
                s.bytes = data.size() / 4 * 3 - pad;
            } else if (s.action == "tts_begin") {
                s.bytes = r.command["total_bytes"].get<std::size_t>();
            }
            out.push_back(s);
        }
        return out;
    }
};

// A 2500-byte clip is announced, sent as 1200 + 1200 + 100 bytes and then played. The clock keeps
// its records across both passes, so seen marks where the current pass begins.
TEST_F(IntercomPushTest, ReplyIsSentInSegmentsOverBothModes) {
    const auto clip = make_clip(2500);
    const std::vector<Step> expected = {
        {"tts_begin", 0, 2500}, {"tts_chunk", 0, 1200}, {"tts_chunk", 1200, 1200}, {"tts_chunk", 2400, 100},
        {"tts_play", 0, 0}};
    std::size_t seen = 0;
    for (bool ws : {false, true}) {
        SCOPED_TRACE(ws ? "ws" : "http");
        Status pushed = push_local_talk_reply(lan(ws), ctx, clip, 42);
        ASSERT_TRUE(pushed) << pushed.error().text();
        auto records = clock.records();
        auto all = steps();
        // This must stop the test on a mismatch, because the iterator arithmetic below relies on
        // at least seen records being there.
        ASSERT_EQ(all.size(), seen + expected.size());
        EXPECT_EQ(std::vector<Step>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), expected);
        for (std::size_t i = seen; i < records.size(); ++i) {
            EXPECT_EQ(records[i].transport, ws ? "ws" : "http");
            EXPECT_EQ(records[i].command["seq"], 42);
        }
        seen = records.size();
        EXPECT_EQ(clock.reply_clip(), clip);
        EXPECT_TRUE(clock.reply_played());
    }
    // Every WebSocket step went over one connection; HTTP steps were POSTs.
    EXPECT_EQ(clock.ws_connections(), 1u);
    // Only the HTTP pass counts here, one post for each of its five steps.
    EXPECT_EQ(clock.intercom_posts(), expected.size());
    // The begin command as the clock read it.
    EXPECT_EQ(clock.records()[0].command,
              Json({{"action", "tts_begin"}, {"sample_rate", 16000}, {"seq", 42}, {"total_bytes", 2500}}));
}

// A clip of exactly one segment must not be followed by an empty second one.
TEST_F(IntercomPushTest, ClipOfOneSegment) {
    ASSERT_TRUE(push_local_talk_reply(lan(false), ctx, make_clip(1200), 1));
    const std::vector<Step> expected = {{"tts_begin", 0, 1200}, {"tts_chunk", 0, 1200}, {"tts_play", 0, 0}};
    EXPECT_EQ(steps(), expected);
}

// Sequence 0, clips of 4 bytes and clips of 262145 bytes, one above the limit, are refused on both
// routes, each with its own text. A blank port counts as no port. Key and address are checked
// before connecting too, which the two counters at the end confirm.
TEST_F(IntercomPushTest, RefusedBeforeAnyNetworkAccess) {
    struct Case {
        LocalTalkTarget target;
        std::size_t clip_bytes;
        std::uint64_t seq;
        const char* error;
    };
    const Case cases[] = {
        {lan(false), 4, 1, "Invalid local talk recording sequence or reply size"},
        {lan(false), 262145, 1, "Invalid local talk recording sequence or reply size"},
        {lan(true), 100, 0, "Invalid local talk recording sequence or reply size"},
        {LocalTalkUsbTarget{"  "}, 100, 1, "Local talk requires a USB port and recording sequence"},
        {LocalTalkUsbTarget{"/dev/ttyACM0"}, 100, 0, "Local talk requires a USB port and recording sequence"},
        {LocalTalkUsbTarget{"/dev/ttyACM0"}, 4, 1, "The local talk reply does not fit in the clock's clip buffer"},
        {LocalTalkUsbTarget{"/dev/ttyACM0"}, 262145, 1,
         "The local talk reply does not fit in the clock's clip buffer"},
        {LocalTalkLanTarget{clock.base_url(), std::string(64, 'Z'), clock.challenge(), false}, 100, 1,
         "Invalid clock LAN pairing key"},
        {LocalTalkLanTarget{"http://8.8.8.8/", clock.pairing_key(), clock.challenge(), false}, 100, 1,
         "Clock LAN intercom requires a private or link-local IP address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Status pushed = push_local_talk_reply(c.target, ctx, make_clip(c.clip_bytes), c.seq);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().text(), c.error);
    }
    EXPECT_EQ(clock.intercom_posts(), 0u);
    EXPECT_EQ(clock.ws_connections(), 0u);
}

// 262144 bytes make 218 full segments (261600 bytes) and a last one of 544. With begin and play
// that is 221 commands.
TEST_F(IntercomPushTest, LargestClipIsAccepted) {
    Status pushed = push_local_talk_reply(lan(true), ctx, make_clip(262144), 5);
    ASSERT_TRUE(pushed) << pushed.error().text();
    EXPECT_EQ(clock.reply_clip().size(), 262144u);
    EXPECT_EQ(clock.records().size(), 1u + 219u + 1u);
}

// The target itself is valid, so the push gets as far as needing the client and must report its
// absence as an error.
TEST_F(IntercomPushTest, WithoutTheLanClient) {
    ctx.lan_link_http.reset();
    Status pushed = push_local_talk_reply(lan(false), ctx, make_clip(100), 1);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text(), "Clock LAN client unavailable");
}

// An answer has to repeat what was sent, in value and in type: "2500" as text and 1200.0 as a
// fraction are both refused. The push stops at the first bad answer, so a bad begin leaves 1
// command, a bad first segment 2, and a bad play all 5.
TEST_F(IntercomPushTest, AnswersThatStopThePush) {
    struct Case {
        const char* name;
        const char* action;
        Json changes;  // members replacing the clock's answer
        const char* error;
        std::size_t steps_sent;
    };
    const Case cases[] = {
        {"begin total as text", "tts_begin", {{"total_bytes", "2500"}}, "Clock LAN audio buffer rejected the reply", 1},
        {"begin other total", "tts_begin", {{"total_bytes", 2499}}, "Clock LAN audio buffer rejected the reply", 1},
        {"begin ok as text", "tts_begin", {{"ok", "true"}}, "Clock LAN audio buffer rejected the reply", 1},
        {"segment short", "tts_chunk", {{"bytes", 1199}},
         "Clock LAN audio buffer rejected a reply segment", 2},
        {"segment other offset", "tts_chunk", {{"offset", 1}},
         "Clock LAN audio buffer rejected a reply segment", 2},
        {"segment fraction", "tts_chunk", {{"bytes", 1200.0}},
         "Clock LAN audio buffer rejected a reply segment", 2},
        {"not playing", "tts_play", {{"playing", false}}, "Clock LAN audio playback was rejected", 5},
        {"not ok", "tts_play", {{"ok", false}}, "Clock LAN audio playback was rejected", 5},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook sees every answer but alters only those to the case's action; the steps before
        // it proceed normally. It refers to the current row, and the next case replaces it.
        clock.set_answer_hook([&c](const Json& cmd, Json& answer) {
            if (cmd.value("action", "") == c.action) answer.update(c.changes);
        });
        Status pushed = push_local_talk_reply(lan(false), ctx, make_clip(2500), 3);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().text(), c.error);
        // Records pile up over the cases, so only the growth since the previous case is compared.
        EXPECT_EQ(clock.records().size() - before, c.steps_sent);
        before = clock.records().size();
    }
    clock.set_answer_hook(nullptr);
}

// The fault hits the answer to the begin command. Its error must reach the caller word for word,
// and the single record shows that no segment followed.
TEST_F(IntercomPushTest, ExchangeErrorsPassThrough) {
    clock.push_fault(sim::IntercomFault::wrong_label);
    Status pushed = push_local_talk_reply(lan(true), ctx, make_clip(100), 3);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text(), "Clock LAN response authentication failed");
    EXPECT_EQ(clock.records().size(), 1u);
}

// Over USB the clip is staged in 600-byte chunks on the line protocol, each
// request carrying the recording's seq, then played.
TEST(IntercomPushUsb, ReplyIsStagedAndPlayedOverTheLine) {
    ::vantrel::testing::UsbFolder folder;  // keeps the lock file private
    sim::SerialClockSim usb;
    ClockLinkContext ctx = make_clock_link_context();
    const auto clip = make_clip(1500);
    // The spaces around the port path must be trimmed, or the port could not be opened.
    ASSERT_TRUE(push_local_talk_reply(LocalTalkUsbTarget{" " + usb.port_path() + " "}, ctx, clip, 9));

    // The model is shared with the simulator, so its mutex is held while the uploads are read.
    std::lock_guard lock(usb.model()->mutex);
    const auto clips = usb.model()->uploads.of_kind("tts");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].route, "usb");
    EXPECT_EQ(clips[0].bytes, std::string(clip.begin(), clip.end()));
    // 1500 bytes split into 600 + 600 + 300, which gives these three offsets.
    EXPECT_EQ(clips[0].offsets, (std::vector<std::uint64_t>{0, 600, 1200}));
    EXPECT_EQ(clips[0].begin["seq"], 9);
    EXPECT_EQ(clips[0].finish, (Json{{"action", "tts_play"}, {"seq", 9}}));
}

// Each row spoils one answer of a 700-byte push: an outright refusal, a total of 5 in place of
// 700, 1 byte confirmed for a 600-byte chunk, and a play that doesn't start. An "ok" of true is
// not enough when the other members disagree.
TEST(IntercomPushUsb, ClockAnswersThatStopThePush) {
    struct Case {
        const char* action;
        Json reply;
        const char* error;
    };
    const Case cases[] = {
        {"tts_begin", {{"ok", false}, {"error", "busy"}}, "usb_hil_error:tts begin rejected"},
        {"tts_begin", {{"ok", true}, {"total_bytes", 5}}, "usb_hil_error:tts begin rejected"},
        {"tts_chunk", {{"ok", true}, {"offset", 0}, {"bytes", 1}}, "usb_hil_error:tts chunk rejected"},
        {"tts_play", {{"ok", true}, {"playing", false}}, "usb_hil_error:tts play rejected"},
    };
    ::vantrel::testing::UsbFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.reply.dump());
        // A new simulator per case keeps one row's override from reaching the next.
        sim::SerialClockSim usb;
        {
            // The lock covers only the setting of the override and is released before the push
            // begins to talk to the simulator.
            std::lock_guard lock(usb.model()->mutex);
            usb.model()->uploads.reply_overrides[c.action] = c.reply;
        }
        ClockLinkContext ctx = make_clock_link_context();
        Status pushed = push_local_talk_reply(LocalTalkUsbTarget{usb.port_path()}, ctx, make_clip(700), 3);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error().text(), c.error);
    }
}

}  // namespace
}  // namespace vantrel::transport
