/*
 * Keeps one process-wide settings value behind a mutex and reads the host name and IPv4 addresses
 * from the system. Readers get a copy, so a later change does not reach them. An interface list in
 * the settings replaces the system's.
 */
#include "platform/lan_network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/env.hpp"

namespace vantrel::platform {
namespace {

// Hold this while using the reference current() returns.
std::mutex g_mutex;

LanNetworkSettings& current() {
    // The variable is read once, on first use; set but empty counts as unset.
    static LanNetworkSettings settings = [] {
        LanNetworkSettings s;
        auto env = env_var("VANTREL_LAN_LISTEN_ADDRESS");
        s.listen_address = env && !env->empty() ? *env : "0.0.0.0";
        return s;
    }();
    return settings;
}

}  // namespace

LanNetworkSettings lan_network_settings() {
    std::lock_guard lock(g_mutex);
    return current();
}

void set_lan_network_settings(LanNetworkSettings settings) {
    std::lock_guard lock(g_mutex);
    current() = std::move(settings);
}

std::string this_host_name() {
    char name[256] = {};
    // The last byte stays zero, so a name cut at 255 bytes still ends.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
    // An empty fixed list counts too: it yields no addresses.
    if (auto fixed = lan_network_settings().interfaces) return *fixed;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return make_error(std::strerror(errno));
    std::vector<InterfaceAddress> out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // ifa_addr is null for an interface without an address.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        out.push_back({it->ifa_name ? it->ifa_name : "", text, (it->ifa_flags & IFF_UP) != 0,
                       (it->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace vantrel::platform
