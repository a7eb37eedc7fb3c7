// Realtime tickets and the RTC voice channel against the fake cloud.
#include "cloud_client/realtime.hpp"

#include <gtest/gtest.h>

#include "platform/tls_trust.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/tls_front.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::cloud_client {
namespace {

using util::Json;

// The scheme follows the base, https to wss and http to ws, unless the raw address is already a
// full one. The ticket is joined with "&" when a query exists and with "?" otherwise, so
// "/rt/ws?room=5" ends in "?room=5&ticket=tk1". A ticket already in the address is left as it is,
// and an empty one adds no query.
TEST(RealtimeWsUrl, BuildsTheAddressAndCarriesTheTicket) {
    struct Case {
        const char* base;
        const char* raw;
        const char* ticket;
        const char* want;
    };
    const Case cases[] = {
        {"https://c.example", "", "tk1", "wss://c.example/api/v1/realtime/ws?ticket=tk1"},
        {"http://127.0.0.1:9", "", "tk1", "ws://127.0.0.1:9/api/v1/realtime/ws?ticket=tk1"},
        {"https://c.example", "/rt/ws?room=5", "tk1", "wss://c.example/rt/ws?room=5&ticket=tk1"},
        {"https://c.example", "/rt/ws?ticket=old", "tk1", "wss://c.example/rt/ws?ticket=old"},
        {"https://c.example", "", "", "wss://c.example/api/v1/realtime/ws"},
        {"https://c.example", "wss://edge.example/s", "tk1", "wss://edge.example/s?ticket=tk1"},
        {"http://c.example", "ws://edge.example/s", "tk1", "ws://edge.example/s?ticket=tk1"},
        {"https://c.example", "WSS://edge.example/s", "tk1", "wss://c.example/WSS://edge.example/s?ticket=tk1"},
        {"https://c.example", "rt/ws", "tk1", "wss://c.example/rt/ws?ticket=tk1"},
        {"https://c.example", "  /rt  ", "tk1", "wss://c.example/rt?ticket=tk1"},
        // Characters that would end or change the query value are encoded.
        {"https://c.example", "", "a&b#c%d+e f", "wss://c.example/api/v1/realtime/ws?ticket=a%26b%23c%25d%2Be%20f"},
        {"https://c.example", "", "x\ny\x7f", "wss://c.example/api/v1/realtime/ws?ticket=x%0Ay%7F"},
        {"https://c.example", "", "AZaz09-_.~=/", "wss://c.example/api/v1/realtime/ws?ticket=AZaz09-_.~=/"},
    };
    for (const auto& c : cases) {
        auto url = realtime_ws_url(c.base, c.raw, c.ticket);
        // The check has to stop the test here, because the next line reads the value, which a
        // failed result does not have.
        ASSERT_TRUE(url) << c.raw << ": " << url.error().text();
        EXPECT_EQ(*url, c.want) << c.base << " " << c.raw;
    }
}

// The same ws address is accepted for an http base in the table above; it is the https base that
// makes it an error.
TEST(RealtimeWsUrl, RefusesAnUnencryptedAddressForAnHttpsCloud) {
    auto url = realtime_ws_url("https://c.example", "ws://edge.example/s", "secret-ticket");
    ASSERT_FALSE(url);
    // The ticket is what opens the connection, so the error text must not repeat it.
    EXPECT_EQ(url.error().text().find("secret-ticket"), std::string::npos);
}

// Whitespace is collapsed and trimmed before the length is measured, so "  abcde  " fits a limit
// of 5 uncut. The limit counts characters, not bytes: two of the four Chinese characters are kept
// whole. The dots come on top of the limit, and the ideographic and no-break spaces count as
// whitespace.
TEST(CompactPreviewText, CollapsesAndCuts) {
    struct Case {
        const char* text;
        std::size_t n;
        const char* want;
    };
    const Case cases[] = {
        {"a\n\nb  c\t", 10, "a b c"},
        {"  abcde  ", 5, "abcde"},
        {"abcdef", 5, "abcde..."},
        {"\u4f60\u597d\u4e16\u754c", 2, "\u4f60\u597d..."},
        {"a\u3000b\u00a0c", 10, "a b c"},
        {"", 3, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compact_preview_text(c.text, c.n), c.want) << c.text;
}

// An empty reply is still a usable ticket: the provider and status take defaults and a session id
// is made up, "agora-" followed by 32 hex digits.
TEST(RtcTicket, DefaultsOfAnEmptyReply) {
    auto t = rtc_ticket_from_reply(Json::object());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->provider, "agora-parlo");
    EXPECT_EQ(t->status, "ready");
    ASSERT_EQ(t->session_id.size(), 6u + 32u);
    EXPECT_TRUE(t->session_id.starts_with("agora-"));
    // The search starts at 6 to step over the prefix, whose letters are not all hex digits.
    EXPECT_EQ(t->session_id.find_first_not_of("0123456789abcdef", 6), std::string::npos);
    EXPECT_FALSE(t->degraded_to_edge_do);
    // An unknown balance stays empty, so it can be told apart from a balance of zero.
    EXPECT_FALSE(t->credits_remaining.has_value());
}

// Without a boolean flag the provider, engine and state texts decide, in any case, so
// "Cloud-EDGE-relay" counts as degraded. A boolean false in "degraded" wins over the status text,
// while the string "yes" does not set the flag.
TEST(RtcTicket, DegradedFlagRules) {
    struct Case {
        Json reply;
        bool degraded;
    };
    const Case cases[] = {
        {{{"provider", "Cloud-EDGE-relay"}}, true},
        {{{"engine", "fallback-x"}}, true},
        {{{"state", "Degraded"}}, true},
        {{{"degraded", false}, {"status", "degraded"}}, false},
        {{{"edge_do_fallback", true}}, true},
        {{{"degraded", "yes"}, {"provider", "agora"}}, false},
    };
    for (const auto& c : cases) {
        auto t = rtc_ticket_from_reply(c.reply);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->degraded_to_edge_do, c.degraded) << c.reply.dump();
    }
    // The reply's balance becomes credits_remaining, and members it lacks are written as empty
    // strings instead of being dropped.
    EXPECT_EQ(write_rtc_channel_ticket(*rtc_ticket_from_reply({{"session_id", "s1"}, {"balance", 7}})).dump(),
              R"({"ok":true,"session_id":"s1","channel":"","app_id":"","token":"","uid":"","provider":"agora-parlo",)"
              R"("status":"ready","degraded_to_edge_do":false,"fallback_ws_url":"","message":"","credits_remaining":7})");
}

struct Rtc : ::testing::Test {
    sim::CloudSim cloud;
    void reply(const std::string& method, const std::string& path, int status, Json body) {
        // The handler runs later, when a request arrives, so it must own copies of status and
        // body; references to the parameters would dangle by then.
        cloud.set_handler(method, path, [status, body](const sim::CloudRequestRecord&) {
            return sim::CloudReply{status, "application/json", body.dump(), {}};
        });
    }
};

TEST_F(Rtc, ServiceUnavailableFallsBackToARealtimeSession) {
    reply("POST", "/api/v1/realtime/agora/start", 503, {{"message", "busy"}});
    reply("POST", "/api/v1/realtime/session", 200, {{"ticket", "abcdefghijkl"}, {"credits_balance", 9}});
    const Json body{{"mode", "m1"}, {"device_id", "d"}, {"locale", "en-US"}, {"ui_locale", "en"}, {"tts_voice", ""}};
    // The padded token is trimmed before it goes into the header, and 3 is the balance the caller
    // already knew.
    auto t = start_rtc_channel(cloud.base_url(), " tok ", body, 3);
    ASSERT_TRUE(t) << t.error().text();
    // The id takes the first ten characters of the ticket, "abcdefghij", while the token below
    // keeps all twelve.
    EXPECT_EQ(t->session_id, "edge-do-abcdefghij");
    EXPECT_EQ(t->channel, "vantrel-edge-do");
    EXPECT_EQ(t->status, "degraded");
    EXPECT_TRUE(t->degraded_to_edge_do);
    EXPECT_EQ(t->provider, "websocket");
    EXPECT_EQ(t->token, "abcdefghijkl");
    // The balance in the session reply, 9, wins over the caller's 3.
    EXPECT_EQ(t->credits_remaining, 9);
    // The session reply gives no address, so it is built from the base URL and the default path; a
    // plain http base gives ws.
    EXPECT_EQ(t->fallback_ws_url, "ws://127.0.0.1:" + std::to_string(cloud.port()) + "/api/v1/realtime/ws?ticket=abcdefghijkl");
    EXPECT_EQ(t->message, "Agora Parlo unavailable (HTTP 503: busy); using Edge DO smooth fallback.");
    auto sent = cloud.requests("POST", "/api/v1/realtime/session").at(0).parsed_body();
    // The caller's "mode" is sent as "remote_mode", and the empty voice is passed on instead of
    // being dropped.
    EXPECT_EQ(sent, (Json{{"remote_mode", "m1"}, {"device_id", "d"}, {"locale", "en-US"}, {"ui_locale", "en"},
                          {"tts_voice", ""}}));
    EXPECT_EQ(cloud.requests("POST", "/api/v1/realtime/session").at(0).header("Authorization"), "Bearer tok");

    // Without a balance in the session reply the caller's stored one stands.
    reply("POST", "/api/v1/realtime/session", 200, {{"ticket", "short"}});
    t = start_rtc_channel(cloud.base_url(), "tok", body, 3);
    ASSERT_TRUE(t);
    // A ticket shorter than ten characters is used whole.
    EXPECT_EQ(t->session_id, "edge-do-short");
    EXPECT_EQ(t->credits_remaining, 3);
}

// These three statuses concern the account, and another channel would not cure them, so the error
// is returned at once. Other failures, such as the 500 further down, do try the realtime session.
TEST_F(Rtc, PaymentAndAuthFailuresDoNotFallBack) {
    for (int status : {401, 402, 403}) {
        cloud.clear_requests();
        reply("POST", "/api/v1/realtime/agora/start", status, {{"message", "no"}});
        auto t = start_rtc_channel(cloud.base_url(), "tok", Json{{"mode", "m"}}, 0);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().text(), "HTTP " + std::to_string(status) + ": no");
        EXPECT_EQ(cloud.count("POST", "/api/v1/realtime/session"), 0u);
    }
    reply("POST", "/api/v1/realtime/agora/start", 500, {{"message", "down"}});
    // A status of 200 with ok false is still a failed session, so the fallback fails too.
    reply("POST", "/api/v1/realtime/session", 200, {{"ok", false}, {"message", "nope"}});
    auto t = start_rtc_channel(cloud.base_url(), "tok", Json{{"mode", "m"}}, 0);
    ASSERT_FALSE(t);
    // Both failures are kept in the text, the first cause in front, so the reason for falling back
    // is not lost.
    EXPECT_EQ(t.error().text(), "HTTP 500: down; Edge DO fallback failed: HTTP 200: nope");
}

// An id that begins with "edge-do-" was made by the fallback in start_rtc_channel, so a 404 for it
// is taken as stopped. For any other id, such as "agora-1", the 404 stays an error.
TEST_F(Rtc, StopOfAFallbackSessionTheCloudDoesNotKnow) {
    reply("POST", "/api/v1/realtime/agora/stop", 404, {{"message", "unknown"}});
    auto r = stop_rtc_channel(cloud.base_url(), "tok", " edge-do-abc ");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(write_rtc_channel_stop_reply(*r).dump(),
              R"({"ok":true,"session_id":"edge-do-abc","status":"stopped","message":"Edge DO fallback channel stopped.","credits_remaining":null})");
    // The cloud is asked first even for a fallback id, and it gets the trimmed form.
    EXPECT_EQ(cloud.requests("POST", "/api/v1/realtime/agora/stop").at(0).parsed_body(), (Json{{"session_id", "edge-do-abc"}}));
    auto other = stop_rtc_channel(cloud.base_url(), "tok", "agora-1");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "HTTP 404: unknown");

    reply("POST", "/api/v1/realtime/agora/stop", 200, {{"ok", false}, {"credits_balance", 4}});
    r = stop_rtc_channel(cloud.base_url(), "tok", "agora-1");
    ASSERT_TRUE(r);
    // Unlike a session request, a stop answered with ok false is not an error; the flag is handed
    // to the caller. The missing session id is filled with the one that was asked for.
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->session_id, "agora-1");
    EXPECT_EQ(r->credits_remaining, 4);

    // Both refusals come from the arguments alone: a blank token first, then a blank session id
    // with a valid token.
    EXPECT_EQ(stop_rtc_channel(cloud.base_url(), " ", "x").error().text(), "Vantrel Cloud account is not signed in");
    EXPECT_EQ(stop_rtc_channel(cloud.base_url(), "tok", " ").error().text(), "Missing Agora session_id");
}

TEST_F(Rtc, SessionReplyRules) {
    reply("POST", "/api/v1/realtime/session", 200,
          {{"session_ticket", "t2"}, {"credits_balance", 2.6}, {"webrtc", {{"provider", "p2"}}}});
    auto t = request_realtime_session(cloud.base_url(), "tok", Json::object(), 1);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->ticket, "t2");
    // A fractional balance is rounded to the nearest whole number, 2.6 to 3, and it wins over the
    // caller's 1.
    EXPECT_EQ(t->credits_balance, 3);
    EXPECT_EQ(t->active_rtc_provider, "p2");
    // The text "5" is not accepted as a number, so the search goes on to balance and finds 6.
    reply("POST", "/api/v1/realtime/session", 200, {{"credits_balance", "5"}, {"balance", 6}});
    t = request_realtime_session(cloud.base_url(), "tok", Json::object(), 1);
    ASSERT_TRUE(t);
    // Without a ticket the address is still built, but it has no query.
    EXPECT_EQ(write_realtime_ticket(*t).dump(),
              R"({"ok":true,"ticket":"","ws_url":"ws://127.0.0.1:)" + std::to_string(cloud.port()) +
                  R"(/api/v1/realtime/ws","credits_balance":6,"webrtc":null,"active_rtc_provider":"websocket"})");
    reply("POST", "/api/v1/realtime/session", 200, {{"ok", false}, {"message", "m"}});
    EXPECT_EQ(request_realtime_session(cloud.base_url(), "tok", Json::object(), 1).error().text(), "HTTP 200: m");
    EXPECT_EQ(request_realtime_session(cloud.base_url(), "  ", Json::object(), 1).error().text(),
              "Vantrel Cloud account is not signed in");
    // One request for each of the three replies set above; the call with the blank token sent
    // none.
    EXPECT_EQ(cloud.count("POST", "/api/v1/realtime/session"), 3u);
}

TEST_F(Rtc, SessionOverTlsGivesASecureAddress) {
    sim::TlsFront tls(cloud.port());
    reply("POST", "/api/v1/realtime/session", 200, {{"ticket", "a+b"}});
    // The lambda limits how long the test authority is trusted. The scoped setting ends when it
    // returns, which the untrusted request below depends on.
    auto t = [&] {
        testing::ScopedTools<platform::TlsTrustSettings> trust({tls.ca_file().string()});
        return request_realtime_session(tls.base_url(), "tok", Json::object(), 0);
    }();
    ASSERT_TRUE(t) << t.error().text();
    // The port is that of the TLS front, because the address is built from the URL the caller
    // used, not from the cloud behind it. The "+" in the ticket is encoded as %2B.
    EXPECT_EQ(t->ws_url, "wss://127.0.0.1:" + std::to_string(tls.port()) + "/api/v1/realtime/ws?ticket=a%2Bb");
    // Without the test authority the same cloud is refused.
    auto untrusted = request_realtime_session(tls.base_url(), "tok", Json::object(), 0);
    ASSERT_FALSE(untrusted);
    // Only the prefix is compared, since the rest is the TLS library's own wording.
    EXPECT_TRUE(untrusted.error().text().starts_with("Realtime session request failed: ")) << untrusted.error().text();
}

}  // namespace
}  // namespace vantrel::cloud_client
