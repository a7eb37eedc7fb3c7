#pragma once
// What the LAN realtime listener publishes about itself: written once by its
// start (and by the accept task when the runtime refuses the socket), read by
// the status probe.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::state {

struct LanListenerState {
    std::string lan_ip;  // chosen when the listener started
    std::uint16_t port = 0;  // the bound port; after a failed start, the preferred one
    bool running = false;
    std::optional<std::string> bind_error;  // absent while it runs

    bool operator==(const LanListenerState&) const = default;
};

}  // namespace vantrel::state
