// The sealed LAN exchange against the simulated clock, in HTTP and
// WebSocket mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/intercom_sim.hpp"
#include "transport/lan/clock_lan_link.hpp"
#include "transport/link/clock_link_context.hpp"

namespace vantrel::transport {
namespace {

using sim::IntercomFault;
using sim::IntercomSim;
using util::Json;

// The simulator lives on 127.0.0.1, which the real address check refuses.
const lan::LanAddressPolicy kTestPolicy{.allow_loopback = true};

// Each test gets a fresh simulated clock and a fresh context. The context owns the HTTP client and
// the WebSocket slot, so links made within one test share both.
class IntercomLinkTest : public ::testing::Test {
protected:
    IntercomSim clock;
    ClockLinkContext ctx = [] {
        auto c = make_clock_link_context();
        c.lan_address_policy = kTestPolicy;
        return c;
    }();

    // Opens a link with the challenge the clock holds at this moment. The slot alone selects the
    // mode: with it set, exchanges go over the WebSocket, without it they are HTTP posts. A failed
    // open is reported with EXPECT because ASSERT can't be used in a function that returns a
    // value.
    lan::ClockLanLink link(bool websocket) {
        auto l = lan::open_clock_lan_link(clock.base_url(), clock.pairing_key(), clock.challenge(), kTestPolicy);
        EXPECT_TRUE(l) << l.error().text();
        if (websocket) l->ws_slot = ctx.lan_ws_session;
        return std::move(l).value();
    }
    // Without a deadline the exchange falls back on its own time limit, which reports "Clock
    // response timed out".
    Result<Json> exchange(lan::ClockLanLink& l, const Json& command, const lan::LanDeadline* deadline = nullptr) {
        return lan::clock_lan_ws_exchange(l, *ctx.lan_link_http, command, deadline);
    }
    static Json play(std::uint64_t seq) { return {{"action", "tts_play"}, {"seq", seq}}; }
};

// The recording's 100 bytes fit within the 960 asked for, so a single pull from offset 0 must
// already report the end.
TEST_F(IntercomLinkTest, PullOverHttpAndWebSocket) {
    clock.set_recording(9, std::vector<std::uint8_t>(100, 0x11));
    const Json pull = {{"action", "local_talk_pull"}, {"max_bytes", 960}, {"offset", 0}, {"seq", 9}};
    for (bool ws : {false, true}) {
        SCOPED_TRACE(ws ? "ws" : "http");
        lan::ClockLanLink l = link(ws);
        auto answer = exchange(l, pull);
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ((*answer)["ok"], true);
        EXPECT_EQ((*answer)["total_bytes"], 100);
        EXPECT_EQ((*answer)["eof"], true);
        ASSERT_FALSE(clock.records().empty());
        EXPECT_EQ(clock.records().back().transport, ws ? "ws" : "http");
        // The clock's record holds the command after unsealing, so equality shows that it survived
        // the sealed trip unchanged in both modes.
        EXPECT_EQ(clock.records().back().command, pull);
    }
}

// The first post is refused with a new challenge. The link then reads the clock's state once,
// takes over the challenge, seals the command again and posts a second time. Only the accepted
// post is recorded, hence two posts but one record.
TEST_F(IntercomLinkTest, UnauthorizedWithNewChallengePostsOnceMore) {
    lan::ClockLanLink l = link(false);
    const std::string old_challenge = l.challenge;
    clock.push_fault(IntercomFault::unauthorized_new_challenge);
    auto answer = exchange(l, play(1));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(clock.intercom_posts(), 2u);
    EXPECT_EQ(clock.state_reads(), 1u);
    EXPECT_NE(clock.challenge(), old_challenge);
    // The new challenge is written back into the caller's link, so a later exchange starts with
    // the current one.
    EXPECT_EQ(l.challenge, clock.challenge());
    ASSERT_EQ(clock.records().size(), 1u);
    EXPECT_EQ(clock.records()[0].challenge, clock.challenge());
}

TEST_F(IntercomLinkTest, RotatedChallengeIsPickedUp) {
    // The link has to be opened before the rotation, otherwise it would already carry the new
    // challenge and nothing would be refused.
    lan::ClockLanLink l = link(false);
    clock.rotate_challenge();  // the request sealed with the old one is refused
    auto answer = exchange(l, play(1));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(clock.intercom_posts(), 2u);
    EXPECT_EQ(l.challenge, clock.challenge());
}

// When the state still shows the same challenge, sealing again would change nothing, so the
// exchange gives up after one post and reports the pairing as rejected.
TEST_F(IntercomLinkTest, UnauthorizedWithSameChallengeIsRejected) {
    lan::ClockLanLink l = link(false);
    clock.push_fault(IntercomFault::unauthorized_same_challenge);
    auto answer = exchange(l, play(1));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Clock LAN pairing was rejected");
    EXPECT_EQ(clock.intercom_posts(), 1u);
}

// The retry happens at most once per exchange. Two queued refusals use up both posts, and the
// second comes back as a plain HTTP 401 without another read of the state.
TEST_F(IntercomLinkTest, SecondUnauthorizedIsAnOrdinaryRefusal) {
    lan::ClockLanLink l = link(false);
    clock.push_fault(IntercomFault::unauthorized_new_challenge);
    clock.push_fault(IntercomFault::unauthorized_new_challenge);
    auto answer = exchange(l, play(1));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Clock LAN request rejected (HTTP 401)");
    EXPECT_EQ(clock.intercom_posts(), 2u);
    EXPECT_EQ(clock.state_reads(), 1u);
}

TEST_F(IntercomLinkTest, BadAnswersInBothModes) {
    struct Case {
        IntercomFault fault;
        const char* error;
    };
    const Case cases[] = {
        {IntercomFault::wrong_label, "Clock LAN response authentication failed"},
        {IntercomFault::other_nonce, "Clock LAN response authentication failed"},
        {IntercomFault::upper_nonce, "Invalid clock LAN response nonce"},
        {IntercomFault::bad_base64, "Invalid clock LAN response encoding"},
    };
    for (bool ws : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ws ? "ws: " : "http: ") + c.error);
            // The link is new for each case, but the WebSocket session lives in the context's slot
            // and carries over from case to case.
            lan::ClockLanLink l = link(ws);
            clock.push_fault(c.fault);
            auto answer = exchange(l, play(1));
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().text(), c.error);
        }
    }
    // The sealed answer was read whole each time, so the socket stayed up.
    EXPECT_EQ(clock.ws_connections(), 1u);
}

// The session belongs to the slot and not to the link: two links that take turns use one
// connection, and nothing falls back to an HTTP post.
TEST_F(IntercomLinkTest, WebSocketIsKeptAndShared) {
    lan::ClockLanLink first = link(true);
    lan::ClockLanLink second = link(true);
    ASSERT_TRUE(exchange(first, play(1)));
    ASSERT_TRUE(exchange(second, play(1)));
    ASSERT_TRUE(exchange(first, play(1)));
    EXPECT_EQ(clock.ws_connections(), 1u);
    EXPECT_EQ(clock.intercom_posts(), 0u);
    EXPECT_TRUE(lan::lan_ws_session_is_open(*ctx.lan_ws_session));
}

// A control frame that arrives ahead of the answer must not be taken for the answer or end the
// exchange.
TEST_F(IntercomLinkTest, PingBeforeTheAnswerIsSkipped) {
    lan::ClockLanLink l = link(true);
    clock.push_fault(IntercomFault::ping_first);
    auto answer = exchange(l, play(1));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_TRUE(answer->is_object());
}

// After a disconnect, an answer of the wrong frame type or a timeout, the socket can't be matched
// to the next request any more, so the slot is emptied. The failed command is not repeated by the
// exchange itself; the next call opens a new connection.
TEST_F(IntercomLinkTest, WebSocketFailuresEmptyTheSlot) {
    struct Case {
        IntercomFault fault;
        const char* error;
    };
    const Case cases[] = {
        {IntercomFault::close, "Clock WebSocket disconnected"},
        {IntercomFault::binary_answer, "Clock WebSocket disconnected"},
        {IntercomFault::silence, "Clock response timed out"},
    };
    lan::ClockLanLink l = link(true);
    // A good exchange first fills the slot, so that the first fault hits a connection that is
    // already open.
    ASSERT_TRUE(exchange(l, play(1)));
    std::size_t connections = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(clock.ws_connections(), connections);
        clock.push_fault(c.fault);
        auto answer = exchange(l, play(1));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), c.error);
        EXPECT_FALSE(lan::lan_ws_session_is_open(*ctx.lan_ws_session));
        // The next exchange connects anew.
        auto again = exchange(l, play(1));
        ASSERT_TRUE(again) << again.error().text();
        // Each case costs exactly one reconnect, so the count goes from 1 to 2, 3 and 4.
        EXPECT_EQ(clock.ws_connections(), ++connections);
    }
}

// Both links point at the same slot, which holds one session at a time. Going here, there and back
// here therefore connects to the first clock twice and to the other once.
TEST_F(IntercomLinkTest, AnotherClockGetsItsOwnSocket) {
    IntercomSim other;
    lan::ClockLanLink here = link(true);
    auto there = lan::open_clock_lan_link(other.base_url(), other.pairing_key(), other.challenge(), kTestPolicy);
    ASSERT_TRUE(there);
    there->ws_slot = ctx.lan_ws_session;
    ASSERT_TRUE(exchange(here, play(1)));
    ASSERT_TRUE(exchange(*there, play(1)));
    ASSERT_TRUE(exchange(here, play(1)));
    EXPECT_EQ(clock.ws_connections(), 2u);
    EXPECT_EQ(other.ws_connections(), 1u);
}

TEST_F(IntercomLinkTest, NobodyListening) {
    // A port that was just free: bind, note it, close.
    std::string base;
    {
        // The simulator is destroyed at the end of this block, which closes its port while the
        // address stays in base.
        IntercomSim gone;
        base = gone.base_url();
    }
    for (bool ws : {false, true}) {
        auto l = lan::open_clock_lan_link(base, clock.pairing_key(), clock.challenge(), kTestPolicy);
        // Opening a link needs no listener; the failure shows up only in the exchange, with a text
        // that depends on the mode.
        ASSERT_TRUE(l);
        if (ws) l->ws_slot = ctx.lan_ws_session;
        auto answer = exchange(*l, play(1));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), ws ? "Could not connect to clock WebSocket" : "Clock LAN request failed");
    }
}

TEST_F(IntercomLinkTest, OverallDeadlineWins) {
    for (bool ws : {false, true}) {
        SCOPED_TRACE(ws ? "ws" : "http");
        lan::ClockLanLink l = link(ws);
        clock.push_fault(IntercomFault::silence);
        // The deadline is a fixed point in time, so it is made anew for each mode. Its text must
        // replace the ordinary timeout message when the 300 ms run out first.
        const lan::LanDeadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(300),
                                   "whole transfer timed out"};
        auto answer = exchange(l, play(1), &deadline);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), "whole transfer timed out");
        // Nothing is sent once it has passed.
        const auto posts = clock.intercom_posts();
        // The same deadline is passed again, now expired, and must give the same text at once.
        auto late = exchange(l, play(1), &deadline);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().text(), "whole transfer timed out");
        EXPECT_EQ(clock.intercom_posts(), posts);
    }
}

// The command is sealed before any connection is made, so a 9000-character member is refused with
// both the post and the connection counter still at 0.
TEST_F(IntercomLinkTest, SealingErrorsComeFirst) {
    for (bool ws : {false, true}) {
        lan::ClockLanLink l = link(ws);
        auto answer = exchange(l, Json{{"p", std::string(9000, 'x')}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), "Clock LAN command exceeds the size limit");
    }
    EXPECT_EQ(clock.intercom_posts(), 0u);
    EXPECT_EQ(clock.ws_connections(), 0u);
}

}  // namespace
}  // namespace vantrel::transport

namespace vantrel::transport::lan {
namespace {

// The local-talk pull's deadline: 30 s from now, with the turn's own text.
TEST(LocalTalkDeadline, ThirtySecondsFromNow) {
    // The call reads the clock somewhere between these two readings, and the steady clock never
    // runs backwards. The result must thus lie between before + 30 s and after + 30 s, with no
    // tolerance to choose however slow the machine is.
    const auto before = std::chrono::steady_clock::now();
    const LanDeadline d = local_talk_timeout_30s();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_GE(d.at, before + std::chrono::seconds(30));
    EXPECT_LE(d.at, after + std::chrono::seconds(30));
    EXPECT_EQ(d.timeout_text, "LAN local talk recording transfer timed out");
}

}  // namespace
}  // namespace vantrel::transport::lan
