#pragma once
// The machine's network as the LAN realtime server sees it: the IPv4
// addresses of its interfaces, where the server listens, and where the
// address probe points its UDP socket. Tests describe interfaces and targets
// of their own through the setting (tests/support ScopedTools).
//   VANTREL_LAN_LISTEN_ADDRESS  the listen address (default "0.0.0.0")
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::platform {

struct InterfaceAddress {
    std::string name;
    std::string ipv4;  // dotted
    bool up = true;
    bool loopback = false;

    bool operator==(const InterfaceAddress&) const = default;
};

struct LanNetworkSettings {
    std::string listen_address;  // starts from VANTREL_LAN_LISTEN_ADDRESS, else "0.0.0.0"
    std::optional<std::vector<InterfaceAddress>> interfaces;  // none: the system's list
    std::string udp_route_target = "8.8.8.8:80";  // connected to, never sent to
};
LanNetworkSettings lan_network_settings();
void set_lan_network_settings(LanNetworkSettings settings);

// This machine's host name (gethostname); empty when it cannot be read.
std::string this_host_name();

// Every IPv4 address of every interface, in the system's order.
Result<std::vector<InterfaceAddress>> list_interface_addresses();

}  // namespace vantrel::platform
