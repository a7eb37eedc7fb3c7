// Address normalisation, candidates, endpoint resolution and the mDNS lookup
// against the simulator's responder on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "settings/defaults.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/lan/lan_address.hpp"
#include "support/lan_rig.hpp"
#include "transport/lan/mdns.hpp"
#include "support/eventually.hpp"

namespace vantrel::transport {
namespace {

using sim::MdnsReplyShape;
using testing::LanRig;
using namespace std::chrono_literals;
using util::Json;

// Follows a clock address from the configured text to the endpoint a request is sent to:
// normalisation, the list of candidates, resolution of literals, localhost and .local names, and
// the walk over candidates. LanRig supplies the context with its remembered host and mDNS cache, a
// simulated HTTP clock and an mDNS responder. Its logs show what was really sent, so caching is
// checked by counting queries. The DNS query builder and name reader are also tested directly on
// bytes.
std::vector<std::string> texts(const std::vector<lan::ClockBaseUrl>& urls) {
    std::vector<std::string> out;
    for (const auto& u : urls) out.push_back(u.text());
    return out;
}

TEST(LanEndpoint, NormalizeClockUrl) {
    const std::pair<const char*, std::string> cases[] = {
        {"", std::string(settings::kDefaultClockUrl)},
        {"   ", std::string(settings::kDefaultClockUrl)},
        {"clock.lan/", "clock.lan"},
        {"https://clock.local///", "https://clock.local"},
        {"HTTP://Clock", "http://HTTP://Clock"},
        {" http://192.168.1.9:8080/ ", "http://192.168.1.9:8080"},
        {"http://", "http:"},
    };
    for (const auto& [in, out] : cases) {
        std::string expect = out;
        if (expect == "clock.lan") expect = "http://clock.lan";
        EXPECT_EQ(lan::normalize_clock_url(in), expect) << in;
    }
}

TEST(LanEndpoint, CandidatesByModeAndRememberedHost) {
    struct Case {
        const char* remembered;
        const char* mode;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {nullptr, "auto", {"http://clock.local"}},
        {"192.168.1.7", "auto", {"http://clock.local", "http://192.168.1.7"}},
        {"192.168.1.7", " AUTO ", {"http://clock.local", "http://192.168.1.7"}},
        {"192.168.1.7", "http", {"http://clock.local"}},
        {"192.168.1.7", "usb", {"http://clock.local"}},
        {"192.168.4.1", "auto", {"http://clock.local"}},
        {"0.0.0.0", "auto", {"http://clock.local"}},
    };
    for (const auto& c : cases) {
        LanRig rig;
        if (c.remembered) rig.ctx.lan_endpoint->host = c.remembered;
        EXPECT_EQ(texts(lan::clock_base_url_candidates(rig.ctx, make_clock_route("clock.local/", c.mode))), c.expect)
            << c.mode;
    }
    LanRig rig;
    rig.ctx.lan_endpoint->host = "192.168.1.7";
    // When the remembered host equals the configured one it is listed once, so a dead clock is not
    // tried twice.
    EXPECT_EQ(texts(lan::clock_base_url_candidates(rig.ctx, make_clock_route("192.168.1.7", "auto"))),
              std::vector<std::string>{"http://192.168.1.7"});
}

TEST(LanEndpoint, ResolveLiteralsLocalhostAndPlainNames) {
    LanRig rig;
    struct Case {
        const char* base;
        const char* path;
        const char* url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"192.168.1.20", "/api/status", "http://192.168.1.20/api/status", std::nullopt},
        {"http://[fe80::1]:8080", "/api/status", "http://[fe80::1]:8080/api/status", std::nullopt},
        {"http://localhost:1420", "/api/status", "http://127.0.0.1:1420/api/status", "localhost"},
        {"LocalHost", "/x", "http://127.0.0.1/x", "localhost"},
        {"http://clock.example:80", "/x", "http://clock.example/x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto r = lan::resolve_clock_endpoint(rig.ctx, c.base, c.path);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->url, c.url);
        EXPECT_EQ(r->host_header, c.host);
    }
    // The bracket is never closed, so the URL cannot be parsed.
    auto bad = lan::resolve_clock_endpoint(rig.ctx, "http://[zz", "/x");
    ASSERT_FALSE(bad);
    // rfind with position 0 tests for a prefix. The part after it is the parser's own wording and
    // is left open.
    EXPECT_EQ(bad.error().text().rfind("Invalid clock URL http://[zz: ", 0), 0u) << bad.error().text();
}

TEST(LanEndpoint, LocalNameResolvesOnceAndKeepsTheNameInHost) {
    LanRig rig;
    // Upper-case letters on purpose: the query and the Host header below are expected in lower
    // case.
    const std::string base = "http://SIM-Clock.local:" + rig.port_text();
    auto first = lan::get_clock_json(rig.ctx, base, "/api/status", 800);
    ASSERT_TRUE(first) << first.error().text();
    auto second = lan::get_clock_json(rig.ctx, base, "/api/status", 800);
    ASSERT_TRUE(second) << second.error().text();

    EXPECT_EQ(rig.mdns.queries(), std::vector<std::string>{"sim-clock.local"});  // the second used the cache
    auto log = rig.http.requests();
    ASSERT_EQ(log.size(), 2u);
    // Unlike localhost, a .local name keeps its port in the Host header.
    for (const auto& req : log) EXPECT_EQ(req.header("Host"), "sim-clock.local:" + rig.port_text());

    auto ep = lan::resolve_clock_endpoint(rig.ctx, base, "/api/status");
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->url, "http://127.0.0.1:" + rig.port_text() + "/api/status");

    // https keeps the name in the URL for the TLS check and tells libcurl the address.
    auto tls = lan::resolve_clock_endpoint(rig.ctx, "https://sim-clock.local", "/x");
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->url, "https://sim-clock.local/x");
    // This is libcurl's host:port:address form. Port 443 comes from the https scheme, as the URL
    // names none.
    EXPECT_EQ(tls->curl_resolve, "sim-clock.local:443:127.0.0.1");
}

// An answer serves later lookups for 15 s on the cache's clock: at 14.9 s
// it still does, at 15.0 s the name is asked again and kept anew.
TEST(LanEndpoint, MdnsAnswerLivesFifteenSeconds) {
    LanRig rig;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds at{0};
    // Replaces the cache's clock, so the test moves time by setting at and does not sleep. The
    // lambda holds references to start and at, which must outlive the lookups.
    rig.ctx.mdns_cache->now = [&] { return start + at; };
    struct Step {
        std::chrono::milliseconds at;
        std::size_t queries;  // sent so far
    };
    // The answer fetched at 0 is 14.9 s old at the second step and still serves. At 15.0 s a new
    // one is fetched, and its age counts from there: 14.9 s at 29.9 s, and expired at 30.0 s.
    const Step steps[] = {{0ms, 1}, {14'900ms, 1}, {15'000ms, 2}, {29'900ms, 2}, {30'000ms, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        at = step.at;
        auto ep = lan::resolve_clock_endpoint(rig.ctx, "http://sim-clock.local:" + rig.port_text(), "/api/status");
        ASSERT_TRUE(ep) << ep.error().text();
        EXPECT_EQ(ep->url, "http://127.0.0.1:" + rig.port_text() + "/api/status");
        EXPECT_EQ(rig.mdns.queries().size(), step.queries);
    }
}

TEST(LanEndpoint, LocalhostIsSentWithHostLocalhost) {
    LanRig rig;
    auto r = lan::get_clock_json(rig.ctx, "http://localhost:" + rig.port_text(), "/api/status", 800);
    ASSERT_TRUE(r) << r.error().text();
    auto log = rig.http.requests();
    ASSERT_EQ(log.size(), 1u);
    // No port in the header, although the URL has one.
    EXPECT_EQ(log[0].header("Host"), "localhost");
}

TEST(LanEndpoint, MdnsReplyShapes) {
    struct Case {
        // The packets the responder sends, in order.
        std::vector<MdnsReplyShape> shapes;
        int delay_ms;
        bool resolves;
    };
    using S = MdnsReplyShape;
    // A malformed or unrelated packet is passed over and does not end the wait: the rows where a
    // good answer follows a bad one resolve. A public address in an otherwise good answer is
    // refused.
    const Case cases[] = {
        {{S::answer}, 0, true},
        {{S::compressed}, 0, true},
        {{S::skip_then_answer}, 0, true},
        {{S::truncated, S::answer}, 0, true},
        {{S::pointer_loop, S::wrong_type, S::compressed}, 0, true},
        {{S::wrong_name}, 0, false},
        {{S::wrong_type}, 0, false},
        {{S::bad_length}, 0, false},
        {{S::truncated}, 0, false},
        {{S::pointer_loop}, 0, false},
        {{S::not_response}, 0, false},
        {{S::public_address}, 0, false},
        {{S::silent}, 0, false},
        {{S::answer}, 400, false},  // later than the wait
    };
    for (const auto& c : cases) {
        // A new rig for each row, so neither a cached answer nor an earlier query count carries
        // over.
        LanRig rig;
        rig.mdns.set_replies(c.shapes);
        rig.mdns.set_delay_ms(c.delay_ms);
        auto r = lan::resolve_clock_endpoint(rig.ctx, "http://sim-clock.local", "/api/status");
        EXPECT_EQ(r.ok(), c.resolves) << static_cast<int>(c.shapes.front()) << " delay " << c.delay_ms;
        if (!r.ok()) {
            // One text covers all the causes, from silence to a malformed packet.
            EXPECT_EQ(r.error().text(), "mdns_unresolved");
            // A failure is not cached: the next request asks again.
            (void)lan::resolve_clock_endpoint(rig.ctx, "http://sim-clock.local", "/api/status");
            // A late responder may still be busy with the first question.
            ::vantrel::testing::eventually([&] { return rig.mdns.queries().size() >= 2; }, std::chrono::seconds(5));
            // The wait above ends at two or more queries; this line also rules out a third.
            EXPECT_EQ(rig.mdns.queries().size(), 2u);
        }
    }
}

TEST(LanEndpoint, UnusableNamesSendNoQuery) {
    LanRig rig;
    // A DNS label holds at most 63 bytes, since the top two bits of its length byte mark a
    // pointer. With 64 no query can be built, so the lookup fails without sending one.
    const std::string long_label(64, 'a');
    auto r = lan::resolve_clock_endpoint(rig.ctx, "http://" + long_label + ".local", "/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "mdns_unresolved");
    EXPECT_TRUE(rig.mdns.queries().empty());
}

TEST(LanEndpoint, MdnsQueryBytes) {
    auto q = lan::build_mdns_query("ab.local");
    ASSERT_TRUE(q);
    // A 12-byte header, all zero but for the question count of 1, then the name as length-prefixed
    // labels ending in 0. Type 1 asks for an IPv4 address. Class 0x8001 is class 1 with the top
    // bit set, by which mDNS asks for a unicast reply.
    const std::vector<std::uint8_t> expect = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 'b',
                                              5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0x80, 1};
    EXPECT_EQ(*q, expect);
    // An empty label would be written as length 0, which ends the name early.
    EXPECT_FALSE(lan::build_mdns_query("a..local"));
    EXPECT_FALSE(lan::build_mdns_query(""));
}

TEST(LanEndpoint, DnsNameReading) {
    // "ab.local" at 0, then a pointer to it at 10.
    const std::vector<std::uint8_t> m = {2, 'a', 'b', 5, 'L', 'O', 'C', 'A', 'L', 0, 0xC0, 0, 0xff};
    std::size_t off = 0;
    EXPECT_EQ(lan::read_dns_name(m, off), "ab.local");
    // The offset ends just past the terminating zero: 1 + 2 + 1 + 5 + 1 = 10.
    EXPECT_EQ(off, 10u);
    off = 10;
    EXPECT_EQ(lan::read_dns_name(m, off), "ab.local");
    // After a pointer the offset moves past its two bytes and not to where it led, because the
    // record goes on after the pointer.
    EXPECT_EQ(off, 12u);
    // A pointer to itself. Reading must give up here and not loop for ever.
    const std::vector<std::uint8_t> loop = {0xC0, 0};
    off = 0;
    EXPECT_FALSE(lan::read_dns_name(loop, off));
    // The length byte promises 5 bytes and 2 are left.
    const std::vector<std::uint8_t> past_end = {5, 'a', 'b'};
    off = 0;
    EXPECT_FALSE(lan::read_dns_name(past_end, off));
}

TEST(LanEndpoint, UsableReportedAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20", true},      {" 192.168.1.20 ", true},  {"10.0.0.5:8080", true},
        {"127.0.0.1:9000", true},    {"[fe80::1]:80", true},    {"192.168.4.1", false},
        {" 192.168.4.1 ", false},    {"0.0.0.0", false},        {"", false},
        {"8.8.8.8", false},          {"clock.local", false},    {"192.168.1.20:http", false},
        {"192.168.1.20:70000", false}, {"192.168.1.20/x", false},
    };
    for (const auto& [addr, usable] : cases) EXPECT_EQ(lan::usable_clock_lan_ip(addr, false), usable) << addr;
    // With true as the second argument, an address that is otherwise usable is refused.
    EXPECT_FALSE(lan::usable_clock_lan_ip("192.168.1.20", true));

    LanRig rig;
    // The address is stored trimmed. The two refused calls after it must leave the stored value
    // alone, not clear it.
    lan::remember_clock_lan_host(rig.ctx, " 192.168.1.20 ", false);
    lan::remember_clock_lan_host(rig.ctx, "192.168.4.1", false);
    lan::remember_clock_lan_host(rig.ctx, "192.168.1.30", true);
    EXPECT_EQ(rig.ctx.lan_endpoint->host, "192.168.1.20");
}

TEST(LanEndpoint, CandidateWalkPassesOverADeadFirstCandidate) {
    LanRig rig;
    // The configured address is dead, so the request can succeed just through this remembered
    // host.
    lan::remember_clock_lan_host(rig.ctx, "127.0.0.1:" + rig.port_text(), false);
    auto r = lan::try_clock_http_candidates(rig.ctx, make_clock_route(rig.dead_base(), "auto"), "/api/v1/agent/mcp",
                                       Json{{"action", "chime"}}, 1200);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(rig.http.count("POST", "/api/v1/agent/mcp"), 1u);

    // In mode "http" there is no second candidate.
    auto only = lan::try_clock_http_candidates(rig.ctx, make_clock_route(rig.dead_base(), "http"), "/api/v1/agent/mcp",
                                          Json{{"action", "chime"}}, 1200);
    ASSERT_FALSE(only);
    EXPECT_EQ(only.error().text().rfind("http_err: ", 0), 0u);
}

}  // namespace
}  // namespace vantrel::transport
