/*
 * Turns the three connection settings into a ClockRoute and decides whether a route may use USB.
 * Address, mode and port are normalised when the route is made, so later steps can compare and use
 * them directly.
 */
#include "transport/link/clock_route.hpp"

#include "settings/desktop_settings.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

TransportMode normalize_transport_mode(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    if (util::equals_ignore_ascii_case(t, "usb")) return TransportMode::usb;
    if (util::equals_ignore_ascii_case(t, "http")) return TransportMode::http;
    // " USB " gives usb, while a misspelt mode such as "htp" lands here and keeps both links
    // possible.
    return TransportMode::automatic;
}

std::string_view transport_mode_text(TransportMode mode) {
    switch (mode) {
        case TransportMode::usb: return "usb";
        case TransportMode::http: return "http";
        case TransportMode::automatic: break;
    }
    return "auto";
}

ClockRoute make_clock_route(std::string_view clock_url, std::string_view transport_mode,
                            const usb::PreferredPort& preferred_port) {
    return ClockRoute{lan::ClockBaseUrl(clock_url), normalize_transport_mode(transport_mode), preferred_port};
}

ClockRoute clock_route_of(const settings::DesktopSettings& settings) {
    return make_clock_route(settings.clock_url, settings.transport_mode, settings.preferred_usb_port);
}

bool transport_mode_allows_usb(TransportMode mode, const usb::PreferredPort& preferred_port) {
    switch (mode) {
        case TransportMode::usb: return true;
        // Only automatic mode looks for a port. Mode usb answers true without looking, so an
        // operation reports its USB failure instead of moving to the LAN.
        case TransportMode::automatic: return usb::usb_port_available(preferred_port);
        case TransportMode::http: break;
    }
    return false;
}

}  // namespace vantrel::transport
