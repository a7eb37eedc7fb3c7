#pragma once
// The link-layer (MAC) addresses the kernel's neighbour table holds for an
// address on a network this machine is attached to: netlink (RTM_GETNEIGH
// for that address on each interface), and /proc/net/arp (IPv4 only) when
// netlink cannot be asked. Only resolved
// entries count, not one still being resolved or one that failed. A peer
// that reached this machine over the LAN was resolved to answer it, so its
// entry is there. Blocking. Tests supply the table through the setting
// (tests/support ScopedTools).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vantrel::platform {

using NeighbourLookup = std::function<std::vector<std::string>(const boost::asio::ip::address&)>;
struct NeighbourTableSettings {
    NeighbourLookup lookup;  // empty: the system's table
};
NeighbourTableSettings neighbour_table_settings();
void set_neighbour_table_settings(NeighbourTableSettings settings);

// The MAC of every resolved entry for the address (one per interface that
// has one), as lower-case pairs joined by colons; empty when there is none.
std::vector<std::string> neighbour_link_addresses(const boost::asio::ip::address& address);

// What netlink answered.
struct NeighbourAnswer {
    bool usable = false;  // false: no socket, a failed send or receive, an error reply
    std::vector<std::string> link_addresses;
};

// The ways of the system lookup, apart. By netlink: the interfaces listed,
// then the one address asked for on each, so the cost does not grow with
// the table (a busy network's may hold many thousands of entries); a
// kernel without single-entry answers (before 5.0) is given the dump.
NeighbourAnswer neighbour_link_addresses_by_netlink(const boost::asio::ip::address& address);
// The whole table read through for the address's entries.
NeighbourAnswer neighbour_link_addresses_by_netlink_dump(const boost::asio::ip::address& address);
std::vector<std::string> neighbour_link_addresses_by_proc_arp(const boost::asio::ip::address& address,
                                                              const std::filesystem::path& arp = "/proc/net/arp");

}  // namespace vantrel::platform
