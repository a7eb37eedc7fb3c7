/*
 * Parses HTTP request heads and bodies held in memory, judges Origin and Host values, and builds
 * the reply texts; it does no socket work and keeps no state between calls. The offset from
 * find_head_end bounds the bytes meant for parse_lan_request_head, whose lower-cased headers feed
 * the checks on length, upgrade, origin and host. The verdict of lan_allow_origin is passed to the
 * reply builders, which all write their CORS lines through cors_block, so one decision shapes
 * every kind of reply.
 */
#include "lan_realtime/lan_http.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "transport/lan/lan_address.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {
namespace {

// Fixed by the WebSocket standard: clients compute the accept value with the same text, so any
// change breaks every handshake.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Returns -1 for anything that is not a hex digit, which percent_decode uses as its validity test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool has_control_char(std::string_view text) {
    // Read as unsigned, since with a signed char the bytes of non-ASCII UTF-8 would be negative
    // and pass for control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The colon test leaves IPv6 literals out.
bool is_ipv4_literal(std::string_view host) {
    return host.find(':') == std::string_view::npos && transport::lan::is_ip_literal(host);
}

// The caller must make sure four bytes exist at the offset. Lowest byte first: 24 08 00 00 in hex
// gives 36 + 8 * 256 = 2084. The unsigned casts prevent sign extension of bytes above 0x7f.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

std::optional<std::string> LanRequest::header(std::string_view name) const {
    // Names are stored in lower case by the parser, so they must be asked for in lower case.
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// The offset is that of the blank line's first CR; the body starts four bytes after it.
std::optional<std::size_t> find_head_end(std::string_view buffer) {
    auto at = buffer.find("\r\n\r\n");
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::optional<LanRequest> parse_lan_request_head(std::string_view head_bytes) {
    // The line and token views below point into this local copy, so whatever the request keeps is
    // copied into its own strings.
    const std::string head = util::utf8_lossy(head_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest(head);
    while (!rest.empty()) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // Lines ending in a bare LF are accepted as well as CRLF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    if (lines.empty()) return std::nullopt;

    LanRequest req;
    std::vector<std::string_view> tokens;
    std::string_view first = lines.front();
    // Runs of whitespace separate tokens: "get  /a?x=1 HTTP/1.1" gives method GET, path "/a" and
    // query "x=1". A blank request line leaves the method empty and the target "/".
    for (std::size_t i = 0; i < first.size();) {
        while (i < first.size() && is_ascii_space(first[i])) ++i;
        std::size_t start = i;
        while (i < first.size() && !is_ascii_space(first[i])) ++i;
        if (i > start) tokens.push_back(first.substr(start, i - start));
    }
    if (!tokens.empty()) req.method = ascii_upper(tokens[0]);
    req.target = tokens.size() > 1 ? std::string(tokens[1]) : "/";
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = util::ascii_lower(util::trim_unicode(lines[i].substr(0, colon)));
        // A repeated header overwrites the earlier one, so the last value counts.
        req.headers[std::move(name)] = std::string(util::trim_unicode(lines[i].substr(colon + 1)));
    }
    return req;
}

bool is_websocket_upgrade(const std::optional<std::string>& value) {
    // A substring match, so the word is also found inside a list of protocols.
    return value && util::ascii_lower(*value).find("websocket") != std::string::npos;
}

// An absent and a malformed value both give nullopt, so a caller cannot tell them apart. One
// leading plus is tolerated: "+12" is 12, while "-1", "1 2" and an empty text are refused.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view v(*value);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Catches overflow: 18446744073709551616, one above the 64-bit maximum, is refused rather than
    // wrapped.
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

// Returns the decoded value of the first piece whose raw name equals the key: "a=1&a=2" gives "1"
// for "a". A missing key and an empty value both return an empty string.
std::string percent_decode(std::string_view query, std::string_view key) {
    std::string_view value;
    bool found = false;
    while (!found) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        auto eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
            value = piece.substr(eq + 1);
            found = true;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    if (!found) return {};
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Checked as UTF-8 only after all escapes are decoded, because one character may be spread
    // over several, as in "%C3%A9".
    return util::utf8_lossy(bytes);
}

bool is_allowed_origin(std::string_view origin_text) {
    // Tested before trimming, which could remove a line break at the ends. An accepted origin is
    // echoed into a header line, where a control character could break the reply head.
    if (has_control_char(origin_text)) return false;
    std::string origin = util::ascii_lower(util::trim_unicode(origin_text));
    std::string_view rest(origin);
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://"), kWebViewOriginScheme}) {
        if (rest.starts_with(scheme)) {
            rest.remove_prefix(scheme.size());
            break;
        }
    }
    // The port plays no part in the decision. A bracketed IPv6 origin is cut to "[" here and so is
    // refused.
    const std::string_view host = rest.substr(0, rest.find(':'));
    // The leading dot ties the suffix to a label boundary, so a longer name that merely ends in
    // the same letters does not match.
    const std::string cloud_suffix = "." + std::string(kMakerCloudDomain);
    if (host == kMakerCloudDomain || host.ends_with(cloud_suffix)) return true;
    if (host == "localhost" || host == "127.0.0.1") return true;
    if (host.ends_with(".local")) return true;
    // Must precede the prefix tests: a DNS name such as "10.example.com" also starts with "10.".
    if (!is_ipv4_literal(host)) return false;
    if (host.starts_with("192.168.") || host.starts_with("10.")) return true;
    if (host.starts_with("172.")) {
        std::string_view label = host.substr(4);
        label = label.substr(0, label.find('.'));
        unsigned n = 0;
        auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), n);
        return ec == std::errc() && end == label.data() + label.size() && n >= 16 && n <= 31;
    }
    return false;
}

AllowOrigin lan_allow_origin(const std::optional<std::string>& origin) {
    if (!origin || util::trim_unicode(*origin).empty()) return {OriginKind::none, "*"};
    // The origin is echoed in its own letter case, trimmed but not lower-cased, because browsers
    // compare it with what they sent.
    if (is_allowed_origin(*origin)) return {OriginKind::allowed, std::string(util::trim_unicode(*origin))};
    return {OriginKind::foreign, {}};
}

std::string cors_block(const AllowOrigin& origin) {
    std::string out;
    // Without this line a browser withholds the reply from the page of a foreign origin.
    if (origin.kind != OriginKind::foreign) out += "Access-Control-Allow-Origin: " + origin.value + "\r\n";
    out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
    out += "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, Upgrade, Connection\r\n";
    if (origin.kind != OriginKind::foreign) out += "Access-Control-Allow-Private-Network: true\r\n";
    // Sent for foreign origins too, so a cache does not reuse a reply made for one origin for
    // another.
    out += "Vary: Origin\r\n";
    return out;
}

std::string_view lan_status_line(int status) {
    switch (status) {
        case 200: return "HTTP/1.1 200 OK";
        case 204: return "HTTP/1.1 204 No Content";
        case 400: return "HTTP/1.1 400 Bad Request";
        case 403: return "HTTP/1.1 403 Forbidden";
        case 404: return "HTTP/1.1 404 Not Found";
        case 421: return "HTTP/1.1 421 Misdirected Request";
        case 426: return "HTTP/1.1 426 Upgrade Required";
        // A status without a case above goes out as 500, so a new code needs its own line first.
        default: return "HTTP/1.1 500 Internal Server Error";
    }
}

std::string lan_json_reply(int status, const AllowOrigin& origin, std::string_view body) {
    std::string out(lan_status_line(status));
    out += "\r\n";
    out += cors_block(origin);
    // The length counts bytes, not characters, and the closing empty line separates head from
    // body.
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

std::string lan_options_reply(const AllowOrigin& origin) {
    return std::string(lan_status_line(204)) + "\r\n" + cors_block(origin) +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string websocket_accept_value(std::string_view key) {
    const std::string material = std::string(util::trim_unicode(key)) + std::string(kWebSocketGuid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
    // The raw digest is encoded, not its hex form, and the explicit size keeps zero bytes from
    // ending the text early.
    return util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The last CRLF ends the head; whatever follows on the connection is WebSocket frames.
std::string websocket_accept_reply(std::string_view key, const AllowOrigin& origin) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           websocket_accept_value(key) + "\r\n" + cors_block(origin) + "\r\n";
}

// Searches for the WAV instead of expecting it at the start, so form-data text around it is left
// out. The result is a view into the body, which must outlive it.
std::optional<std::string_view> find_wav_payload(std::string_view body) {
    if (body.size() < kWavHeaderBytes) return std::nullopt;
    for (std::size_t i = 0; i + 12 <= body.size(); ++i) {
        if (body.compare(i, 4, "RIFF") != 0 || body.compare(i + 8, 4, "WAVE") != 0) continue;
        // The RIFF size leaves out the first 8 bytes: a file at offset 100 with size 2084 ends at
        // 100 + 8 + 2084 = 2192. The 64-bit sum cannot wrap even for the largest size field.
        const std::uint64_t riff_end = static_cast<std::uint64_t>(i) + 8 + le32(body, i + 4);
        const std::uint64_t end = std::min<std::uint64_t>(body.size(), riff_end);
        // A declared size that covers no more than the header, such as 0, is not believed; the
        // rest of the body is returned instead.
        if (end > i + kWavHeaderBytes) return body.substr(i, static_cast<std::size_t>(end) - i);
        return body.substr(i);
    }
    return std::nullopt;
}

// Accepts a missing Host, IP literals, localhost and the given names, on any valid port. A page
// reached under some other name that resolves to this machine sends that name and is refused.
bool is_allowed_lan_host(const std::optional<std::string>& host, const std::vector<std::string>& names) {
    if (!host) return true;
    std::string_view h = util::trim_unicode(*host);
    std::string_view name;
    std::string_view port;
    if (h.starts_with('[')) {
        // "[::1]:8080" splits into name "::1" and port "8080"; after the bracket only a colon with
        // a port may follow.
        const auto end = h.find(']');
        if (end == std::string_view::npos) return false;
        name = h.substr(1, end - 1);
        const auto rest = h.substr(end + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
        boost::system::error_code ec;
        (void)boost::asio::ip::make_address_v6(std::string(name), ec);
        if (ec) return false;
    } else {
        const auto colon = h.find(':');
        name = h.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = h.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    if (!port.empty()) {
        // The length and digit tests come first so that std::stoul cannot throw: 65535 passes and
        // 65536 is refused.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(std::string(port)) > 65535)
            return false;
    }
    if (name.empty()) return false;
    // A bracketed name was already verified as an IPv6 address above, and must not fall through to
    // the IPv4 and name tests.
    if (h.starts_with('[')) return true;
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v4(std::string(name), ec);
    if (!ec) return true;
    const std::string lower = util::ascii_lower(name);
    if (lower == "localhost") return true;
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return util::ascii_lower(n) == lower; });
}

}  // namespace vantrel::lan_realtime
