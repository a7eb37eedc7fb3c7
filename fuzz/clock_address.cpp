// The clock-address readers on arbitrary text, as typed into the settings or
// reported by the clock: the URL parser and its normaliser, the private/
// loopback address check, the port parser and the LAN-link base check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/lan/clock_url.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/lan/lan_address.hpp"

using namespace vantrel::transport::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = ClockUrl::parse(text)) {
        (void)url->serialize();
        (void)url->join("/api/v1/state");
    }
    if (normalize_clock_url(text).empty()) __builtin_trap();
    if (auto port = parse_port(text); port && *port == 0) __builtin_trap();
    (void)is_private_lan_target(text);
    (void)usable_clock_lan_ip(text, false);
    for (bool loopback : {false, true}) {
        const LanAddressPolicy policy{loopback};
        (void)is_lan_ip_literal(text, policy);
        // An admitted base is always an address in the policy's ranges.
        if (auto base = parse_clock_lan_address(text, policy);
            base && !is_lan_ip_literal(strip_brackets(base->host), policy))
            __builtin_trap();
    }
    return 0;
}
