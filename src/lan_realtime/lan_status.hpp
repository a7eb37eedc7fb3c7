#pragma once
// The LAN realtime server's status record and its JSON form, the choice of
// this machine's LAN address, and the TCP probe of a local service.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"

namespace vantrel::lan_realtime {

struct LanRealtimeStatus {
    bool ok = true;
    std::string service = "vantrel-lan-realtime";
    bool running = false;
    std::uint16_t port = 0;
    std::string lan_ip;
    std::string ws_url;
    std::string local_ws_url;
    std::string http_status_url;
    std::string asr_endpoint_url;
    std::string local_brain_target;
    bool openclaw_detected = false;
    std::string openclaw_endpoint;
    bool openclaw_gateway_online = false;
    bool openclaw_cli_available = false;
    bool openclaw_token_configured = false;
    bool ollama_detected = false;
    std::string ollama_endpoint;
    std::optional<std::string> bind_error;  // null while it runs

    bool operator==(const LanRealtimeStatus&) const = default;
};

// Appends the compact JSON object, members in the record's order.
Status lan_realtime_status_json(const LanRealtimeStatus& status, std::string& out);

// This machine's address on the local network: the best-scored IPv4 address
// of an interface that is up (not loopback, 127/8, 0.0.0.0 or 169.254/16;
// the later one on a tie), else the source address a UDP socket would use
// towards the route target, else "127.0.0.1".
std::string choose_lan_ipv4();
// Private ranges score 100, shared and benchmark ranges 0, others 20; "en",
// "eth" and "wl" interfaces add 50; tunnels, bridges, containers and VPNs
// ("utun", "tun", "tap", "docker", "br-", "virbr", "veth", "lxc",
// "tailscale") take 40; 192.168/16 adds 10; unusable addresses -100.
int score_lan_ipv4(std::string_view interface_name, std::string_view address);

// Host and port the probe connects to: "http://" and "https://" prefixes
// removed, the part before the first "/", port 443 after "https://" and 80
// otherwise when none is given. None for an empty address.
std::optional<std::pair<std::string, std::string>> tcp_probe_target(std::string_view address);
// A TCP connection to the address (a URL or host:port; port 443 for https://
// and 80 otherwise when none is given) within the limit. Runs on the
// caller's executor.
boost::asio::awaitable<bool> probe_tcp_endpoint(std::string address, std::chrono::milliseconds limit);

}  // namespace vantrel::lan_realtime
