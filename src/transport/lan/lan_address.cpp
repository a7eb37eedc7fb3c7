/*
 * Decides which address texts count as the clock's own network. Texts become bytes through
 * inet_pton, and the range checks work on those bytes, so spelling differences in IPv6 do not
 * matter. Reported addresses go through the placeholder check, the host and port split and then
 * the range check with loopback admitted. Base addresses for the LAN-link client go through
 * ClockUrl and use the caller's policy instead. The functions share no state.
 */
#include "transport/lan/lan_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

// inet_pton: dotted decimal without leading zeros for IPv4, no zone id for
// IPv6.
bool parse_ipv4(std::string_view text, std::array<unsigned char, 4>& out) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    return inet_pton(AF_INET, s.c_str(), out.data()) == 1;
}

bool parse_ipv6(std::string_view text, std::array<unsigned char, 16>& out) {
    const std::string s(text);
    return inet_pton(AF_INET6, s.c_str(), out.data()) == 1;
}

bool ipv4_in_lan(const std::array<unsigned char, 4>& a, const LanAddressPolicy& policy) {
    if (a[0] == 10) return true;
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return true;
    if (a[0] == 192 && a[1] == 168) return true;
    if (a[0] == 169 && a[1] == 254) return true;
    return policy.allow_loopback && a[0] == 127;
}

bool ipv6_in_lan(const std::array<unsigned char, 16>& a, const LanAddressPolicy& policy) {
    // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((a[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
    // Ten fixed bits: the whole first byte and the top two bits of the second, so fe80 to febf
    // match.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;  // fe80::/10
    static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return policy.allow_loopback && a == kLoopback;
}

bool is_placeholder_host(std::string_view host) { return host == "0.0.0.0" || host == "192.168.4.1"; }

// "a.b.c.d", "a.b.c.d:port", "[v6]" or "[v6]:port"; the port, when given,
// must be valid.
struct HostAndPort {
    std::string_view host;
    bool bracketed = false;
};

// Splits without checking the host, which the callers parse themselves. The views in the result
// point into `text`, so they are valid only as long as its characters are.
std::optional<HostAndPort> split_host_port(std::string_view text) {
    std::string_view port;
    bool has_port = false;
    HostAndPort out;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[fe80::1]:80" the closing bracket is at index 8, so seven characters from index 1
        // give "fe80::1".
        out.host = text.substr(1, close - 1);
        out.bracketed = true;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            has_port = true;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        // Cutting at the first colon also rejects unbracketed IPv6: "fe80::1" leaves ":1" as its
        // port, which parse_port refuses.
        out.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        has_port = true;
    } else {
        out.host = text;
    }
    if (has_port && !parse_port(port)) return std::nullopt;
    return out;
}

}  // namespace

bool is_ip_literal(std::string_view host) {
    std::array<unsigned char, 4> v4{};
    std::array<unsigned char, 16> v6{};
    return parse_ipv4(host, v4) || parse_ipv6(host, v6);
}

bool is_lan_ip_literal(std::string_view host, const LanAddressPolicy& policy) {
    std::array<unsigned char, 4> v4{};
    if (parse_ipv4(host, v4)) return ipv4_in_lan(v4, policy);
    std::array<unsigned char, 16> v6{};
    if (parse_ipv6(host, v6)) return ipv6_in_lan(v6, policy);
    return false;
}

std::string_view strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits at most keep the value at or below 99999, so the sum below cannot overflow; the
    // range check then drops 65536 and above.
    if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_private_lan_target(std::string_view address) {
    const auto parts = split_host_port(address);
    if (!parts) return false;
    constexpr LanAddressPolicy kReported{.allow_loopback = true};
    std::array<unsigned char, 4> v4{};
    std::array<unsigned char, 16> v6{};
    // Brackets select the family: an IPv4 address inside them is refused, and without them only
    // IPv4 is tried.
    if (parts->bracketed) return parse_ipv6(parts->host, v6) && ipv6_in_lan(v6, kReported);
    return parse_ipv4(parts->host, v4) && ipv4_in_lan(v4, kReported);
}

bool usable_clock_lan_ip(std::string_view address, bool is_ap) {
    const std::string_view a = util::trim_unicode(address);
    if (is_ap || a.empty() || is_placeholder_host(a)) return false;
    const auto parts = split_host_port(a);
    if (!parts || is_placeholder_host(parts->host)) return false;
    return is_private_lan_target(a);
}

Result<ClockUrl> parse_clock_lan_address(std::string_view address, const LanAddressPolicy& policy) {
    auto parsed = ClockUrl::parse(address);
    if (!parsed) return make_error("Invalid clock LAN address");
    const ClockUrl& u = *parsed;
    // "/" is the path default in ClockUrl, so it counts as no path given.
    const bool extra = !u.user.empty() || !u.password.empty() || u.path != "/" || u.query || u.fragment;
    if (!is_lan_ip_literal(strip_brackets(u.host), policy) || u.scheme != "http" || extra)
        return make_error("Clock LAN intercom requires a private or link-local IP address");
    return parsed;
}

}  // namespace vantrel::transport::lan
