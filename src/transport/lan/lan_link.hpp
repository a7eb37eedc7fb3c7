#pragma once
// The LAN side's slot of the clock link: its two HTTP clients and the state
// its steps share (the remembered clock host, the mDNS answers, the kept
// WebSocket session of the sealed link). ClockLinkContext carries it, so a
// context can be handed to every LAN step as is.
#include <memory>
#include <mutex>

#include "transport/lan/endpoint.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/mdns.hpp"
#include "util/http_client.hpp"

namespace vantrel::transport::lan {

// The kept WebSocket session of the sealed LAN link; its owner decides what
// it holds.
struct LanWsSessionSlot {
    std::mutex mutex;
    std::shared_ptr<void> session;
};

struct LanLink {
    std::shared_ptr<util::HttpClient> clock_http;
    std::shared_ptr<util::HttpClient> lan_link_http;  // may be absent
    std::shared_ptr<LanEndpoint> lan_endpoint = std::make_shared<LanEndpoint>();
    std::shared_ptr<MdnsCache> mdns_cache = std::make_shared<MdnsCache>();
    std::shared_ptr<LanWsSessionSlot> lan_ws_session = std::make_shared<LanWsSessionSlot>();
    // Which reported addresses the LAN-link client may reach. Private and
    // link-local only; tests admit loopback.
    LanAddressPolicy lan_address_policy;
};

}  // namespace vantrel::transport::lan
