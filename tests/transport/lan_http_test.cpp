// The clock's HTTP client against the simulated clock on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "transport/link/error_codes.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/lan_link_client.hpp"
#include "support/lan_rig.hpp"
#include "util/time.hpp"

namespace vantrel::transport {
namespace {

using sim::LanFault;
using testing::LanRig;
using util::Json;

// Drives the clock's HTTP functions against a simulated clock and checks both sides: what the
// caller gets and what the simulator logged. Faults set on a route stand for bad replies, dropped
// connections and delays; the results separate a clock that answered badly from one that did not
// answer. Further tests cover the walk over candidates, the request headers, proxies and
// redirects, raw bodies with a size cap, and the stricter reply reader of the LAN link. Two short
// tests at the end check challenge parsing and the timestamp's shape.
TEST(LanHttp, PostJsonReachesTheClockCompactWithContentType) {
    LanRig rig;
    auto r = lan::post_clock_json(rig.ctx, rig.base(), "/api/v1/agent/mcp", Json{{"b", 1}, {"action", "chime"}}, 1200);
    ASSERT_TRUE(r) << r.error().text();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r.value(), (Json{{"ok", true}, {"action", "chime"}}));
    auto log = rig.http.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, R"({"action":"chime","b":1})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("Host"), "127.0.0.1:" + rig.port_text());  // an IP literal sends no Host of its own
    // The model is shared with the simulator, so its mutex is held while the counter is read.
    std::lock_guard lock(rig.model->mutex);
    EXPECT_EQ(rig.model->chimes, 1);
}

TEST(LanHttp, GetJsonReadsTheReply) {
    LanRig rig;
    auto r = lan::get_clock_json(rig.ctx, rig.base(), "/api/v1/hil/info", 500);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r.value()["fw_variant"], "parlo-clock");
}

// One row: a fault on the route, then what each JSON call gives.
struct ReplyCase {
    const char* name;
    // Set for all methods on the route, so the POST and the GET of a row meet the same fault.
    LanFault fault;
    // post_clock_json
    bool post_ok;
    // Compared when the POST is expected to succeed; post_code and post_message_prefix are for the
    // other rows.
    Json post_value;
    std::string_view post_code;
    std::string post_message_prefix;
    // get_clock_json
    std::string_view get_code;
    // A GET fails in all the rows, so it has no success value.
    std::string get_message_prefix;
};

TEST(LanHttp, RepliesAndFaultsTable) {
    // Longer than the part of an error body kept in the message: of these 1000 letters, 256 are
    // expected.
    const std::string long_body(1000, 'e');
    // The two calls differ on a 2xx reply that is not JSON. The POST still counts as done and
    // returns the text under "raw", while the GET has nothing to return and fails. An oversize or
    // cut body gives an empty raw, not a partial one.
    const ReplyCase cases[] = {
        {"empty 2xx", LanFault{.status = 200, .body = ""}, true, Json{{"ok", true}, {"raw", ""}}, {}, "",
         errc::kHttpReplyNotJson, "json_err: "},
        {"non-JSON 2xx", LanFault{.status = 200, .body = "<html>hi</html>"}, true, Json{{"ok", true}, {"raw", "<html>hi</html>"}},
         {}, "", errc::kHttpReplyNotJson, "json_err: "},
        {"404", LanFault{.status = 404, .body = "nope"}, false, {}, errc::kHttpNotFound, "HTTP 404: nope",
         errc::kHttpNotFound, "HTTP 404"},
        {"500 long body", LanFault{.status = 500, .body = long_body}, false, {}, errc::kHttpStatus,
         "HTTP 500: " + std::string(256, 'e'), errc::kHttpStatus, "HTTP 500"},
        {"closed", LanFault{.close_before_reply = true}, false, {}, errc::kHttpUnreachable, "http_err: ",
         errc::kHttpUnreachable, "http_err: "},
        {"slow", LanFault{.delay_ms = 2000}, false, {}, errc::kHttpUnreachable, "http_err: ", errc::kHttpUnreachable,
         "http_err: "},
        {"oversize", LanFault{.status = 200, .oversize_bytes = (1u << 20) + 1}, true, Json{{"ok", true}, {"raw", ""}}, {}, "",
         errc::kHttpReplyNotJson, "json_err: "},
        {"cut mid-body", LanFault{.close_mid_body = true, .status = 200}, true, Json{{"ok", true}, {"raw", ""}}, {}, "",
         errc::kHttpReplyNotJson, "json_err: "},
    };
    // Well under the slow case's delay, yet long enough for a 1 MiB reply on a
    // loaded machine.
    constexpr std::int64_t kTimeoutMs = 1200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LanRig rig;
        rig.http.set_fault("*", "/api/v1/agent/config", c.fault);
        auto post = lan::post_clock_json(rig.ctx, rig.base(), "/api/v1/agent/config", Json::object(), kTimeoutMs);
        ASSERT_EQ(post.ok(), c.post_ok) << (post.ok() ? post.value().dump() : post.error().text());
        if (c.post_ok) {
            EXPECT_EQ(post.value(), c.post_value);
        } else {
            EXPECT_EQ(post.error().code(), c.post_code);
            EXPECT_EQ(post.error().text().rfind(c.post_message_prefix, 0), 0u) << post.error().text();
            // If the clock answered, the whole text is fixed and must match exactly, which also
            // proves the cut at 256 letters. Otherwise just the prefix is fixed, since the rest
            // describes the transport failure.
            if (lan::clock_answered(post.error())) {
                EXPECT_EQ(post.error().text(), c.post_message_prefix);
            }
        }
        auto get = lan::get_clock_json(rig.ctx, rig.base(), "/api/v1/agent/config", kTimeoutMs);
        ASSERT_FALSE(get.ok());
        EXPECT_EQ(get.error().code(), c.get_code);
        // A reply that is not JSON still counts as an answer; of the codes in the table, just
        // kHttpUnreachable means there was none.
        EXPECT_EQ(lan::clock_answered(get.error()), c.get_code != errc::kHttpUnreachable);
        EXPECT_EQ(get.error().text().rfind(c.get_message_prefix, 0), 0u) << get.error().text();
    }
}

// A clock that drops the connection after reading a request may already have
// acted on it (spoken, applied a setting): the request is never sent again,
// not even on a connection an earlier request left open.
TEST(LanHttp, ARequestTheClockDroppedIsNotSentAgain) {
    struct Case {
        const char* name;
        const char* path;
        // Takes the rig as an argument because each row gets a new one in the loop.
        std::function<bool(LanRig&)> send;  // true when it succeeded
    };
    const Case cases[] = {
        {"JSON", "/api/v1/agent/config",
         [](LanRig& rig) {
             return lan::post_clock_json(rig.ctx, rig.base(), "/api/v1/agent/config", Json{{"volume", 30}}, 1200).ok();
         }},
        {"bytes", "/api/v1/agent/tts-adpcm",
         [](LanRig& rig) {
             return lan::post_clock_bytes(rig.ctx, make_clock_route(rig.base(), "http"), "/api/v1/agent/tts-adpcm",
                                          std::string("\x01\x02\x00\x03", 4), {{"X-Audio-Codec", "ima-adpcm"}}, 1200)
                 .ok();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LanRig rig;
        // An answered request first, so a kept-alive connection would be there.
        ASSERT_TRUE(lan::get_clock_json(rig.ctx, rig.base(), "/api/status", 1200));
        // The fault is used up by one request, so the second send below is answered normally.
        rig.http.set_fault("POST", c.path, LanFault{.close_before_reply = true, .times = 1});
        EXPECT_FALSE(c.send(rig));
        // HTTP clients, libcurl among them, may resend by themselves when a reused connection
        // closes before a reply. The simulator's count would show that as 2.
        EXPECT_EQ(rig.http.count("POST", c.path), 1u);
        // The clock answers again: the next call is one request too.
        EXPECT_TRUE(c.send(rig));
        EXPECT_EQ(rig.http.count("POST", c.path), 2u);
    }
}

TEST(LanHttp, UnreachableClockDidNotAnswer) {
    LanRig rig;
    auto r = lan::get_clock_json(rig.ctx, rig.dead_base(), "/api/status", 300);
    ASSERT_FALSE(r);
    // Callers can tell this from an HTTP error, where the clock did receive the request.
    EXPECT_FALSE(lan::clock_answered(r.error()));
    EXPECT_EQ(r.error().text().rfind("http_err: ", 0), 0u);
}

TEST(LanHttp, PostBytesSendsHeadersInOrderAndWalksCandidates) {
    LanRig rig;
    // The configured address is dead; the remembered host answers.
    lan::remember_clock_lan_host(rig.ctx, "127.0.0.1:" + rig.port_text(), false);
    // The length is given because the clip contains a zero byte, at which a plain C string would
    // end.
    auto r = lan::post_clock_bytes(rig.ctx, make_clock_route(rig.dead_base(), "auto"), "/api/v1/agent/tts-adpcm", std::string("\x01\x02\x00\x03", 4),
                              {{"X-Audio-Codec", "ima-adpcm"}, {"X-Partner-Clip-Seq", "7"}}, 800);
    ASSERT_TRUE(r) << r.error().text();
    // The simulator's count of received bytes shows that the zero byte did not cut the body short.
    EXPECT_EQ(r.value()["bytes"], 4);
    auto log = rig.http.requests();
    // The dead candidate left no trace, so the one request logged came through the remembered
    // host.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(log[0].header("Content-Type"), "application/octet-stream");
    // Just the X- headers are compared; the others are the client's own, and their order does not
    // matter here.
    std::vector<std::string> names;
    for (const auto& [k, v] : log[0].headers)
        if (k.rfind("X-", 0) == 0) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"X-Audio-Codec", "X-Partner-Clip-Seq"}));

    // Both candidates failing: the last one's error.
    rig.http.set_fault("POST", "/api/v1/agent/tts-adpcm", LanFault{.status = 503, .body = "busy"});
    auto both = lan::post_clock_bytes(rig.ctx, make_clock_route(rig.dead_base(), "auto"), "/api/v1/agent/tts-adpcm", "x", {}, 800);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().code(), errc::kHttpStatus);
    // The first candidate is unreachable and would give "http_err: ". Getting the 503 shows that
    // the later error replaces the earlier one.
    EXPECT_EQ(both.error().text(), "HTTP 503: busy");
}

TEST(LanHttp, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
    LanRig rig;
    // A line break ends a header, so the text after it would be sent as a header of its own.
    auto r = lan::post_clock_bytes(rig.ctx, make_clock_route(rig.base(), "http"), "/api/v1/device/custom-voice", "x",
                              {{"X-Poetic-Text", "a\r\nX-Injected: 1"}}, 800);
    ASSERT_FALSE(r);
    EXPECT_FALSE(lan::clock_answered(r.error()));
    EXPECT_EQ(r.error().text().rfind("http_err: ", 0), 0u);
    // The refusal must come before sending: the clock never sees the request.
    EXPECT_EQ(rig.http.count("POST", "/api/v1/device/custom-voice"), 0u);
}

TEST(LanHttp, NoProxyAndNoRedirects) {
    LanRig rig;
    // A second clock whose request log must stay empty, first when named as the proxy and then as
    // the redirect's target.
    LanRig elsewhere;
    // A proxy in the environment is not used for the clock.
    ::setenv("http_proxy", elsewhere.base().c_str(), 1);
    ::setenv("HTTP_PROXY", elsewhere.base().c_str(), 1);
    // The variables are unset straight after this call and before the ASSERT, which could leave
    // the test early and hand them on to later tests.
    auto direct = lan::get_clock_json(rig.ctx, rig.base(), "/api/status", 800);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_TRUE(elsewhere.http.requests().empty());

    // A redirect is an answer, not a hop.
    rig.http.set_handler("GET", "/api/status", [&](const sim::LanRequestRecord&, sim::ClockModel&) {
        return sim::LanReply{302, "text/plain", "", {{"Location", elsewhere.base() + "/api/status"}}};
    });
    auto redirected = lan::get_clock_json(rig.ctx, rig.base(), "/api/status", 800);
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().code(), errc::kHttpStatus);
    // The redirect comes back as a plain HTTP error, with its status and without its target.
    EXPECT_EQ(redirected.error().text(), "HTTP 302");
    EXPECT_TRUE(elsewhere.http.requests().empty());
}

TEST(LanHttp, ReadLanReplyBodyGivesBytesOrTheTexts) {
    LanRig rig;
    auto bmp = lan::read_lan_reply_body(rig.ctx, rig.base(), "/api/v1/screen/capture.bmp", 1500);
    ASSERT_TRUE(bmp) << bmp.error().text();
    // A BMP file begins with a 14-byte file header and a 40-byte info header, 54 bytes in all, and
    // with the letters "BM".
    ASSERT_GE(bmp->size(), 54u);
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');

    auto missing = lan::read_lan_reply_body(rig.ctx, rig.base(), "/api/v1/voice/clip.wav", 1500);
    ASSERT_FALSE(missing);
    // The status alone, without the body text that a failed POST adds.
    EXPECT_EQ(missing.error().text(), "HTTP 404");

    // The last argument caps the body at 20 bytes, fewer than the headers alone. A larger body is
    // an error and is not cut to fit.
    auto capped = lan::read_lan_reply_body(rig.ctx, rig.base(), "/api/v1/screen/capture.bmp", 1500, 20);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().text().rfind("body_err: ", 0), 0u);

    rig.http.set_fault("GET", "/api/v1/screen/capture.bmp", LanFault{.close_mid_body = true});
    // A body that stops early is an error here as well, so a caller does not get half a picture.
    auto cut = lan::read_lan_reply_body(rig.ctx, rig.base(), "/api/v1/screen/capture.bmp", 1500);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text().rfind("body_err: ", 0), 0u);

    auto dead = lan::read_lan_reply_body(rig.ctx, rig.dead_base(), "/api/v1/screen/capture.bmp", 1500);
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().text().rfind("http_err: ", 0), 0u);

    // The responder does not give an address for this name, so the call fails before any HTTP, and
    // the resolver's text is passed on unchanged.
    auto unresolved = lan::read_lan_reply_body(rig.ctx, "http://nobody.local", "/x", 1500);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().text(), "mdns_unresolved");
}

TEST(LanHttp, LanLinkReplyLimitAndErrors) {
    LanRig rig;
    auto client = lan::clock_lan_client(rig.ctx);
    ASSERT_TRUE(client);
    // Sends one request with the given fault and reduces the result to a string. "no reply" marks
    // a failure to send, apart from the errors of read_clock_lan_reply.
    auto get = [&](LanFault fault) {
        rig.http.set_fault("GET", "/api/v1/parlo/state", fault);
        util::HttpRequest req;
        req.url = rig.base() + "/api/v1/parlo/state";
        auto sent = (*client)->send(req);
        if (!sent) return std::string("no reply");
        auto r = lan::read_clock_lan_reply(*sent);
        return r ? std::string("ok") : r.error().text();
    };
    // 8192 bytes are accepted and 8193 refused, a far smaller limit than the 1 MiB of the other
    // calls.
    EXPECT_EQ(get(LanFault{.oversize_bytes = 8192}), "ok");
    EXPECT_EQ(get(LanFault{.oversize_bytes = 8193}), "Clock LAN reply exceeds the size limit");
    EXPECT_EQ(get(LanFault{.status = 403}), "Clock LAN request rejected (HTTP 403)");
    EXPECT_EQ(get(LanFault{.body = "{"}), "Invalid clock LAN reply");
    // A cut reply still comes back from send, and it is the reader that refuses it.
    EXPECT_EQ(get(LanFault{.close_mid_body = true}), "Incomplete clock LAN reply");

    // The client is removed from a copy, so the rig's own context keeps its client.
    ClockLinkContext bare = rig.ctx;
    bare.lan_link_http.reset();
    auto none = lan::clock_lan_client(bare);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Clock LAN client unavailable");
}

TEST(LanHttp, ParseLanChallenge) {
    const std::string good = "00112233445566778899aabbccddeeff";
    auto bytes = lan::parse_lan_challenge(good);
    ASSERT_TRUE(bytes);
    // The first, second and last bytes fix the order: each pair of digits gives one byte, 32
    // digits giving 16.
    EXPECT_EQ((*bytes)[0], 0x00);
    EXPECT_EQ((*bytes)[1], 0x11);
    EXPECT_EQ((*bytes)[15], 0xff);
    // The same rules as for the link's challenge: exactly 32 digits, lower-case hex.
    for (const std::string& bad : {std::string("00112233445566778899AABBCCDDEEFF"), good.substr(1), good + "0",
                                  std::string("00112233445566778899aabbccddeefg"), std::string()}) {
        EXPECT_FALSE(lan::parse_lan_challenge(bad)) << bad;
    }
}

TEST(LanHttp, LocalTimestampShape) {
    const std::string t = util::local_timestamp_iso();
    // Nineteen characters, as in 2000-01-31T08:05:09: no fraction of a second and no zone.
    ASSERT_EQ(t.size(), 19u) << t;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // '0' stands for any digit; the other characters must match as they are.
        char expect = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
        if (expect == '0') {
            EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << t;
        } else {
            EXPECT_EQ(t[i], expect) << t;
        }
    }
}

}  // namespace
}  // namespace vantrel::transport
