// The LAN server's request layer without sockets: heads, query values,
// lengths, origins and their CORS lines, the handshake value, the WAV finder.
#include "lan_realtime/lan_http.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lan_realtime/lan_server.hpp"

namespace vantrel::lan_realtime {
namespace {

using namespace std::string_literals;

// Takes the head without its closing blank line. Method, target and headers each have their own
// leniency, so one untidy head covers them together.
TEST(LanHttp, HeadParsing) {
    auto r = parse_lan_request_head("get /api/v1/lan/status?x=1&y HTTP/1.1\r\nHost: a\r\n X-Two :  v 2 \r\nno colon\r\nx-two: later");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "/api/v1/lan/status?x=1&y");
    EXPECT_EQ(r->path, "/api/v1/lan/status");
    EXPECT_EQ(r->query, "x=1&y");
    EXPECT_EQ(r->header("host"), "a");
    EXPECT_EQ(r->header("x-two"), "later");  // the later one replaces
    // Four lines follow the request line, but "no colon" is skipped and both X-Two spellings fold
    // to one lower-case name, which leaves host and x-two.
    EXPECT_EQ(r->headers.size(), 2u);

    // A missing target becomes "/", so later routing has a path to compare. Only the empty head,
    // which has no method either, is refused.
    auto bare = parse_lan_request_head("OPTIONS");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->target, "/");
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(parse_lan_request_head(""), std::nullopt);

    // Invalid UTF-8 is replaced, not refused.
    auto odd = parse_lan_request_head("GET /\xff HTTP/1.1");
    ASSERT_TRUE(odd);
    // The lone byte FF turns into the three bytes of U+FFFD, so the path stays valid UTF-8 and can
    // be put into JSON.
    EXPECT_EQ(odd->path, "/\xEF\xBF\xBD");

    // The offset is where the blank line's four bytes begin: "GET / HTTP/1.1" is 14 characters
    // long. The body therefore starts at 14 + 4 = 18.
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 14u);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\n"), std::nullopt);
}

// The first matching key wins here, the opposite of repeated headers. A missing key and an empty
// value both give "", so callers can't tell them apart.
TEST(LanHttp, PercentDecode) {
    const struct {
        const char* query;
        const char* key;
        std::string value;
    } cases[] = {
        {"name=a+b%20c%2Fd", "name", "a b c/d"},
        {"q=hello+world&name=x", "name", "x"},
        {"name=first&name=second", "name", "first"},
        {"flag&name=v", "name", "v"},
        {"names=v", "name", ""},
        {"", "name", ""},
        {"name=", "name", ""},
        {"name=%E4%BC%9A.md", "name", "会.md"},
        {"name=%zz%4%", "name", "%zz%4%"},  // malformed escapes stay
        {"name=%2B+", "name", "+ "},
        {"name=%ff", "name", "\xEF\xBF\xBD"},  // lossy UTF-8
        {"name=a=b", "name", "a=b"},
        {"name=..%2Fsecret.md", "name", "../secret.md"},
    };
    // A plus becomes a space only where it stands raw: "%2B+" gives "+ ", while decoding escapes
    // first would give two spaces. The pair is split at its first "=", so "name=a=b" keeps "a=b".
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.query, c.key), c.value) << c.query;
}

// One leading plus is accepted, then digits only. The largest 64-bit value passes, and one more
// yields nullopt instead of wrapping round to 0. No body limit applies at this level: 4194305
// parses here, and the transcription route refuses it.
TEST(LanHttp, ContentLengthAndUpgradeHeader) {
    const struct {
        std::optional<std::string> text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"44", 44}, {"+44", 44}, {"0", 0}, {"4194305", 4194305}, {"18446744073709551615", 18446744073709551615ull},
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
        {"1a", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt}, {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.text), c.value) << c.text.value_or("<none>");

    // The match ignores case and also finds websocket in a list of several protocols.
    EXPECT_TRUE(is_websocket_upgrade("WebSocket"s));
    EXPECT_TRUE(is_websocket_upgrade("h2c, websocket"s));
    EXPECT_FALSE(is_websocket_upgrade("h2c"s));
    EXPECT_FALSE(is_websocket_upgrade(std::nullopt));
}

// An origin is none, allowed or foreign, and that kind decides which CORS lines a reply carries.
TEST(LanHttp, OriginsAndTheirCorsLines) {
    // Covers the private IPv4 ranges, loopback, .local names and the app's own scheme and domain,
    // with and without ports. 172.16 and 172.31 are the two edges of their range.
    const char* echoed[] = {"http://192.168.1.20", "https://192.168.1.20:8443", "vantrel://localhost",
                            "https://api.vantrel.com", "https://vantrel.com", "http://x.local",
                            "http://172.16.0.1", "http://172.31.0.1:80", "http://10.0.0.5", "http://localhost:5173",
                            "http://127.0.0.1:1", "  HTTP://Printer.LOCAL  "};
    for (const char* o : echoed) {
        auto a = lan_allow_origin(std::string(o));
        EXPECT_EQ(a.kind, OriginKind::allowed) << o;
        // Only the outer spaces are cut and the case is kept, since a browser compares the echoed
        // value with its own origin. For the last entry that is 20 characters starting at index 2.
        EXPECT_EQ(a.value, std::string(o).substr(std::string(o).find_first_not_of(' '),
                                                 std::string(o).find_last_not_of(' ') -
                                                     std::string(o).find_first_not_of(' ') + 1));
    }
    // Each value sits just outside a rule: 172.15 and 172.32 flank the private range, and some
    // names merely begin like a private address or end like the domain without a dot before it.
    // Control characters must fail because an allowed origin is copied into a reply header, where
    // a CR could break the line.
    const std::string foreign[] = {"http://172.32.0.1", "http://172.15.0.1", "https://example.com",
                                   "http://10.attacker.example", "http://192.168.evil.com", "https://evilvantrel.com",
                                   "http://192.168.1.20\rX: y", "http://x.local\x01", "null", "ftp://192.168.1.20",
                                   "http://172.016.0.1"};
    for (const auto& o : foreign) EXPECT_EQ(lan_allow_origin(o).kind, OriginKind::foreign) << o;

    // Absent and blank both count as no origin and get "*", unlike a foreign one.
    EXPECT_EQ(lan_allow_origin(std::nullopt), (AllowOrigin{OriginKind::none, "*"}));
    EXPECT_EQ(lan_allow_origin("  "s), (AllowOrigin{OriginKind::none, "*"}));

    EXPECT_EQ(cors_block({OriginKind::none, "*"}),
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n"
              "Access-Control-Allow-Private-Network: true\r\n"
              "Vary: Origin\r\n");
    // 47 characters are the 29 of the header name with its colon and space, 15 of the origin,
    // CRLF, and the first letter of the next line.
    EXPECT_EQ(cors_block(lan_allow_origin("http://10.0.0.5"s)).substr(0, 47),
              "Access-Control-Allow-Origin: http://10.0.0.5\r\nA");
    // A foreign origin loses the Allow-Origin and Private-Network lines, so a browser keeps the
    // reply from the page. Vary stays, because caches must not reuse one origin's answer for
    // another.
    EXPECT_EQ(cors_block(lan_allow_origin("https://example.com"s)),
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n"
              "Vary: Origin\r\n");
}

TEST(LanHttp, RepliesAndHandshake) {
    // This is the sample key of RFC 6455 with its known answer. The outer spaces must go before
    // hashing or the value would differ.
    EXPECT_EQ(websocket_accept_value(" dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const AllowOrigin any{OriginKind::none, "*"};
    EXPECT_EQ(lan_json_reply(404, any, R"({"ok":false,"error":"not_found"})"),
              "HTTP/1.1 404 Not Found\r\n" + cors_block(any) +
                  "Content-Type: application/json\r\nContent-Length: 32\r\nConnection: close\r\n\r\n"
                  R"({"ok":false,"error":"not_found"})");
    // The 101 head has no Content-Length or "Connection: close", because WebSocket frames follow
    // it on the same connection.
    EXPECT_EQ(websocket_accept_reply("dGhlIHNhbXBsZSBub25jZQ==", any),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" +
                  cors_block(any) + "\r\n");
    for (int status : {200, 400, 426, 500})
        EXPECT_EQ(lan_json_reply(status, any, "{}").substr(0, 9), "HTTP/1.1 ") << status;
}

// Builds 12 header bytes plus the payload. The size field is the caller's and may disagree with
// the real length, which the cases below rely on.
std::string riff(std::uint32_t size, std::size_t payload) {
    std::string w = "RIFF";
    // Writes the size low byte first: 5000 is 0x1388 and becomes 88 13 00 00.
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(size >> (8 * i)));
    w += "WAVE";
    w += std::string(payload, 'x');
    return w;
}

TEST(LanHttp, WavInBody) {
    // 44-byte minimum on the body.
    EXPECT_EQ(find_wav_payload(riff(36, 31)), std::nullopt);  // 43 bytes
    // 12 + 32 = 44 bytes, and the RIFF size 36 plus the 8 bytes it does not count is 44 too.
    const std::string bare = riff(36, 32);                     // 44 bytes, size fits exactly
    EXPECT_EQ(find_wav_payload(bare), bare);
    // Inside a multipart form, cut at its RIFF size; trailing bytes dropped.
    const std::string wav = riff(104, 100);  // RIFF size: everything after its first 8 bytes
    const std::string form = "--b\r\nContent-Type: audio/wav\r\n\r\n" + wav + "\r\n--b--\r\n";
    // The size 104 + 8 gives 112 bytes, exactly the WAV, so the closing boundary is left out.
    EXPECT_EQ(find_wav_payload(form), wav);
    // A size past the end: to the end of the body.
    const std::string long_claim = riff(5000, 60);
    // The header claims 5008 bytes but 72 are there.
    EXPECT_EQ(find_wav_payload(long_claim), long_claim);
    // A size that leaves no room for a header: the rest of the body.
    const std::string tiny = "pre" + riff(10, 60);
    // A size of 10 would end the WAV after 18 bytes, below the 44-byte minimum, so the size is
    // ignored. The result still starts at "RIFF", offset 3.
    EXPECT_EQ(find_wav_payload(tiny), std::string_view(tiny).substr(3));
    // No "WAVE" after "RIFF".
    EXPECT_EQ(find_wav_payload(std::string(20, 'a') + "RIFF\x10\0\0\0WAVX" + std::string(40, 'b')), std::nullopt);
}

TEST(LanHttp, HostValuesBothSides) {
    // The mixed-case entry requires folding on the list's side as well as the header's. Entries
    // match whole, so "Desk-Clock.local" does not admit "desk-clock".
    const std::vector<std::string> names = {"workbench", "workbench.local", "Desk-Clock.local"};
    const struct {
        std::optional<std::string> host;
        bool allowed;
    } cases[] = {
        {std::nullopt, true},
        {"127.0.0.1", true},
        {"127.0.0.1:18790", true},
        {" 192.168.1.20:18790 ", true},
        {"10.0.0.5:65535", true},
        {"[::1]", true},
        {"[::1]:18790", true},
        {"localhost", true},
        {"LOCALHOST:18790", true},
        {"workbench", true},
        {"WorkBench.local:18790", true},
        {"desk-clock.local", true},
        {"desk-clock.local:80", true},
        {"", false},
        {":18790", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:123456", false},
        {"127.0.0.1:80x", false},
        {"127.0.0.1:-1", false},
        {"127.0.0.1:80:81", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[not-an-address]", false},
        {"127.1", false},
        {"127.0.0.1.nip.io", false},
        {"localhost.", false},
        {"localhost.attacker.example", false},
        {"workbench.example", false},
        {"evil.local", false},
        {"desk-clock", false},
        {"attacker.example:18790", false},
        // An allowed name inside a longer one, with and without a port.
        {"evil-localhost", false},
        {"evil-localhost:18790", false},
        {"x.workbench", false},
        {"x.workbench:18790", false},
        {"workbench.evil", false},
        {"workbench.evil:18790", false},
        {"notdesk-clock.local", false},
        {"notdesk-clock.local:80", false},
    };
    // A port must be digits up to 65535 but is not compared with the server's own. An absent Host
    // passes while an empty one fails.
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_lan_host(c.host, names), c.allowed) << c.host.value_or("(none)");
    }
    // Without names only IP literals and localhost.
    EXPECT_FALSE(is_allowed_lan_host(std::string("workbench"), {}));
    EXPECT_TRUE(is_allowed_lan_host(std::string("localhost:1"), {}));
}

// The preferred port goes first, then the fallbacks in their order without repeating it.
TEST(LanHttp, PortCandidates) {
    const std::vector<std::uint16_t> range = {18790, 18791, 18792, 18793, 18794, 18795, 18796, 18797, 18798, 18799};
    EXPECT_EQ(lan_port_candidates(18795, range),
              (std::vector<std::uint16_t>{18795, 18790, 18791, 18792, 18793, 18794, 18796, 18797, 18798, 18799}));
    // Zero is not kept as a candidate; binding to it would let the system pick an arbitrary port.
    EXPECT_EQ(lan_port_candidates(0, range), range);  // 18790 once
    auto other = lan_port_candidates(20000, range);
    // 20000 lies outside the range, so it adds one to the ten fallbacks.
    EXPECT_EQ(other.size(), 11u);
    EXPECT_EQ(other.front(), 20000);
    // Ties the list used above to the defaults, so changing one without the other fails here.
    EXPECT_EQ(LanServerOptions{}.fallback_ports, range);
}

}  // namespace
}  // namespace vantrel::lan_realtime
