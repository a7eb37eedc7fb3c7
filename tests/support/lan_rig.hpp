#pragma once
// Shared setup of the LAN tests: the simulated clock's HTTP face and mDNS
// responder on the loopback interface, and a link context pointed at them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/clock_model.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/mdns_responder.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"

namespace vantrel::transport::testing {

// A loopback port nothing listens on (bound, then released).
inline std::uint16_t dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline lan::MdnsSettings loopback_mdns(std::uint16_t port) {
    lan::MdnsSettings s;
    s.destination_address = "127.0.0.1";
    s.destination_port = port;
    return s;
}

struct LanRig {
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim http{model};
    sim::MdnsResponder mdns;
    ClockLinkContext ctx = make_clock_link_context(loopback_mdns(mdns.port()));

    LanRig() {
        ctx.lan_address_policy.allow_loopback = true;
        mdns.add_host("sim-clock.local", "127.0.0.1");
    }
    std::string base() const { return http.base_url(); }
    std::string port_text() const { return std::to_string(http.port()); }
    std::string dead_base() const { return "http://127.0.0.1:" + std::to_string(dead_port()); }
};

}  // namespace vantrel::transport::testing
