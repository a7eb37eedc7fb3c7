#pragma once
// The clock link context: the shared handles every clock operation gets a
// copy of. Created once per process; copies share the state behind them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "transport/lan/lan_link.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/json.hpp"

namespace vantrel::transport {

// The clock's agent session slots as last read over USB: the port they
// belong to and, per slot, (event sequence, session object as sent).
struct UsbSessionCache {
    std::mutex mutex;
    std::string port_path;
    std::map<std::uint64_t, std::pair<std::uint64_t, util::Json>> slots;
};

// The USB members (serial_port, usb_transaction, last_usb_port) come from
// UsbLink and the LAN members (clients, endpoint, mDNS cache, WebSocket slot,
// address policy) from LanLink, so a context can be handed to every step of
// either link as is.
struct ClockLinkContext : usb::UsbLink, lan::LanLink {
    std::shared_ptr<UsbSessionCache> usb_sessions = std::make_shared<UsbSessionCache>();
};

// Builds the context with both HTTP clients. A clock client that cannot be
// built with its settings falls back to default settings; a LAN-link client
// that cannot be built is left absent.
ClockLinkContext make_clock_link_context(lan::MdnsSettings mdns = {});

ClockLinkContext clone_clock_link_context(const ClockLinkContext& ctx);

}  // namespace vantrel::transport
