#pragma once
// Which network addresses count as the clock's own network. An address the
// clock reports, an mDNS answer or a LAN-link base becomes a request target
// only when it is an IP literal in a private, link-local or (where the policy
// or the caller says so) loopback range. This is the one place that decides.
#include <cstdint>
#include <optional>
#include <string_view>

#include "transport/lan/clock_url.hpp"
#include "util/result.hpp"

namespace vantrel::transport::lan {

// Real use admits private and link-local addresses; tests, whose clock lives
// on 127.0.0.1, may admit the loopback range too.
struct LanAddressPolicy {
    bool allow_loopback = false;
};

// An IPv4 literal in dotted decimal (four parts, no leading zeros) or an IPv6
// literal (no zone id), without brackets.
bool is_ip_literal(std::string_view host);

// IPv4 10/8, 172.16/12, 192.168/16, 169.254/16 (and 127/8 when the policy
// says so); IPv6 fc00::/7, fe80::/10 (and ::1). The text is an IP literal
// without brackets.
bool is_lan_ip_literal(std::string_view host, const LanAddressPolicy& policy);

// "[v6]" without its brackets; any other text unchanged.
std::string_view strip_brackets(std::string_view host);

// A port text: decimal digits without a leading zero, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Whether an address the clock reported may become a request target: an IP
// literal in a private, link-local or loopback range, optionally with a port
// ("192.168.1.20", "10.0.0.7:8080", "[fe80::1]", "[fd00::2]:80"). IPv6 needs
// brackets. Host names, zone ids, user info, paths and anything else are
// refused.
bool is_private_lan_target(std::string_view address);

// Whether an address the clock reported may be tried: not in access-point
// mode, not blank, not a placeholder ("0.0.0.0", the access point's own
// "192.168.4.1"), and, trimmed, a private LAN target.
bool usable_clock_lan_ip(std::string_view address, bool is_ap);

// Checks a clock LAN base address for the LAN-link client: http, an IP
// literal in the policy's ranges, path "/", no user, query or fragment, an
// optional port. Errors: "Invalid clock LAN address"
// (no URL), "Clock LAN intercom requires a private or link-local IP address".
Result<ClockUrl> parse_clock_lan_address(std::string_view address, const LanAddressPolicy& policy = {});

}  // namespace vantrel::transport::lan
