#pragma once
// The route of a clock operation: the configured clock address, the
// transport mode and the preferred serial port, read once from the settings
// and passed whole to every operation.
//
// Route rule: mode usb tries only USB and answers its failure; mode http uses
// only the LAN; mode automatic tries USB when a serial port is available and
// falls back to the LAN after a USB failure (unless the operation makes that
// failure final).
#include <exception>
#include <string>
#include <string_view>

#include "transport/lan/endpoint.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/exception_text.hpp"
#include "util/result.hpp"

namespace vantrel::settings {
struct DesktopSettings;
}  // namespace vantrel::settings

namespace vantrel::transport {

// The settings and files spell the modes "usb", "http" and "auto".
enum class TransportMode { usb, http, automatic };

// "usb" and "http" (trimmed, ASCII case ignored); every other text,
// the empty one included, is automatic.
TransportMode normalize_transport_mode(std::string_view text);
// "usb", "http" or "auto".
std::string_view transport_mode_text(TransportMode mode);

struct ClockRoute {
    lan::ClockBaseUrl clock_url;  // normalised once, when it is made
    TransportMode mode = TransportMode::automatic;
    usb::PreferredPort preferred_port;  // trimmed once; empty lets the candidates decide
    bool operator==(const ClockRoute&) const = default;
};

// The route of the three setting texts, each normalised here once.
ClockRoute make_clock_route(std::string_view clock_url, std::string_view transport_mode,
                            const usb::PreferredPort& preferred_port = {});
// The route of a settings snapshot.
ClockRoute clock_route_of(const settings::DesktopSettings& settings);

// Mode usb always; mode automatic when the preferred port is set or a
// candidate port exists; mode http never.
bool transport_mode_allows_usb(TransportMode mode, const usb::PreferredPort& preferred_port);
inline bool route_allows_usb(const ClockRoute& route) {
    return transport_mode_allows_usb(route.mode, route.preferred_port);
}

// The same route restricted to USB: for an operation whose LAN leg is its own.
inline ClockRoute usb_only(ClockRoute route) {
    route.mode = TransportMode::usb;
    return route;
}

// An operation with a USB leg and a LAN leg, both giving a Result: USB first
// when the route allows it. A USB success, or any USB outcome in mode usb,
// is the answer (a worker that was lost as `lost_prefix` + its text);
// otherwise the LAN leg's.
template <class UsbLeg, class LanLeg>
auto usb_then_lan(const ClockRoute& route, std::string_view lost_prefix, UsbLeg&& usb_leg, LanLeg&& lan_leg)
    -> decltype(lan_leg()) {
    if (route_allows_usb(route)) {
        try {
            auto usb = usb_leg();
            if (usb || route.mode == TransportMode::usb) return usb;
        } catch (...) {
            if (route.mode == TransportMode::usb)
                return make_error(std::string(lost_prefix) + util::exception_text(std::current_exception()));
        }
    }
    return lan_leg();
}

}  // namespace vantrel::transport
