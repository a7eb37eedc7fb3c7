#pragma once
// The clock link context: the shared handles every clock operation gets a
// copy of. Created once per process; copies share the state behind them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "transport/lan/endpoint.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/mdns.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace vantrel::transport {

// The clock's agent session slots as last read over USB: the port they
// belong to and, per slot, (event sequence, session object as sent).
struct UsbSessionCache {
    std::mutex mutex;
    std::string port_path;
    std::map<std::uint64_t, std::pair<std::uint64_t, util::Json>> slots;
};

// The kept WebSocket session of the sealed LAN link; its owner decides what
// it holds.
struct LanWsSessionSlot {
    std::mutex mutex;
    std::shared_ptr<void> session;
};

// The USB members (serial_port, usb_transaction, last_usb_port) come from
// UsbLink, so a context can be handed to every USB step as is.
struct ClockLinkContext : usb::UsbLink {
    std::shared_ptr<util::HttpClient> clock_http;
    std::shared_ptr<util::HttpClient> lan_link_http;  // may be absent
    std::shared_ptr<UsbSessionCache> usb_sessions = std::make_shared<UsbSessionCache>();
    std::shared_ptr<lan::LanEndpoint> lan_endpoint = std::make_shared<lan::LanEndpoint>();
    std::shared_ptr<lan::MdnsCache> mdns_cache = std::make_shared<lan::MdnsCache>();
    std::shared_ptr<LanWsSessionSlot> lan_ws_session = std::make_shared<LanWsSessionSlot>();
    // Which reported addresses the LAN-link client may reach. Private and
    // link-local only; tests admit loopback.
    lan::LanAddressPolicy lan_address_policy;
};

// Builds the context with both HTTP clients. A clock client that cannot be
// built with its settings falls back to default settings; a LAN-link client
// that cannot be built is left absent.
ClockLinkContext make_clock_link_context(lan::MdnsSettings mdns = {});

ClockLinkContext clone_clock_link_context(const ClockLinkContext& ctx);

}  // namespace vantrel::transport
