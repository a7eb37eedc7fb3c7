// The kernel's neighbour table: /proc/net/arp read from files of our own,
// and netlink against this machine's table, which it must agree with.
#include "platform/neighbour_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::platform {
namespace {

namespace ip = boost::asio::ip;
using Macs = std::vector<std::string>;

TEST(NeighbourTable, ProcArpGivesTheResolvedEntriesOfTheAddress) {
    vantrel::testing::TempDir dir;
    const auto arp = dir.path() / "arp";
    vantrel::testing::write_file(arp,
                                 "IP address       HW type     Flags       HW address            Mask     Device\n"
                                 "192.168.1.40     0x1         0x2         a4:cf:12:0b:9e:01     *        wlan0\n"
                                 "192.168.1.41     0x1         0x0         00:00:00:00:00:00     *        wlan0\n"
                                 "192.168.1.42     0x1         0x6         a4:cf:12:0b:9e:02     *        eth0\n"
                                 "192.168.1.42     0x1         0x2         a4:cf:12:0b:9e:03     *        wlan0\n"
                                 "192.168.1.43     0x1         zz          a4:cf:12:0b:9e:04     *        wlan0\n"
                                 "192.168.1.44\n");
    const struct {
        const char* address;
        Macs macs;
    } cases[] = {
        {"192.168.1.40", {"a4:cf:12:0b:9e:01"}},
        {"::ffff:192.168.1.40", {"a4:cf:12:0b:9e:01"}},  // as a listener on "::" sees it
        {"192.168.1.41", {}},                             // incomplete
        {"192.168.1.42", {"a4:cf:12:0b:9e:02", "a4:cf:12:0b:9e:03"}},  // permanent, and on a second interface
        {"192.168.1.43", {}},                             // flags unreadable
        {"192.168.1.44", {}},                             // a line cut short
        {"192.168.1.4", {}},
        {"fe80::1", {}},                                  // the file has no IPv6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(neighbour_link_addresses_by_proc_arp(ip::make_address(c.address), arp), c.macs);
    }
    EXPECT_EQ(neighbour_link_addresses_by_proc_arp(ip::make_address("192.168.1.40"), dir.path() / "none"), Macs{});
}

Macs sorted(Macs macs) {
    std::sort(macs.begin(), macs.end());
    return macs;
}

// Netlink gives what /proc/net/arp lists for every resolved entry of this
// machine (a gateway usually has one), and nothing where the table has no
// entry.
TEST(NeighbourTable, NetlinkAgreesWithProcArpHere) {
    std::ifstream in("/proc/net/arp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string at, type, flags, mac;
        if (!(fields >> at >> type >> flags >> mac) || (std::stoul(flags, nullptr, 16) & 0x2) == 0) continue;
        SCOPED_TRACE(line);
        const auto address = ip::make_address(at);
        const auto answer = neighbour_link_addresses_by_netlink(address);
        ASSERT_TRUE(answer.usable);
        EXPECT_EQ(sorted(answer.link_addresses), sorted(neighbour_link_addresses_by_proc_arp(address)));
        const auto dump = neighbour_link_addresses_by_netlink_dump(address);
        ASSERT_TRUE(dump.usable);
        EXPECT_EQ(sorted(dump.link_addresses), sorted(answer.link_addresses));
        EXPECT_EQ(neighbour_link_addresses(address), answer.link_addresses);
    }
    for (const char* nowhere : {"127.0.0.1", "::1", "203.0.113.77", "2001:db8::77"}) {
        SCOPED_TRACE(nowhere);
        for (const auto& answer : {neighbour_link_addresses_by_netlink(ip::make_address(nowhere)),
                                   neighbour_link_addresses_by_netlink_dump(ip::make_address(nowhere))}) {
            EXPECT_TRUE(answer.usable);
            EXPECT_EQ(answer.link_addresses, Macs{});
        }
        EXPECT_EQ(neighbour_link_addresses(ip::make_address(nowhere)), Macs{});
    }
}

// In a table of our own (a private network with two interfaces): the one
// address asked for on every interface gives each resolved entry it has
// there, as the whole table read through does and /proc/net/arp lists.
TEST(NeighbourTable, TheOneAddressIsAskedForOnEveryInterface) {
    const auto skip = vantrel::testing::in_private_network(
        {
            "link add v0 type veth peer name v1",
            "link set v0 up",
            "link set v1 up",
            "neigh add 10.9.0.7 lladdr a4:cf:12:0b:9e:01 dev v0 nud permanent",
            "neigh add 10.9.0.7 lladdr a4:cf:12:0b:9e:02 dev v1 nud reachable",
            "neigh add 10.9.0.8 lladdr a4:cf:12:0b:9e:03 dev v1 nud stale",
            "neigh add 10.9.0.9 lladdr a4:cf:12:0b:9e:04 dev v0 nud noarp",
            "neigh add 10.9.0.10 dev v0 nud incomplete",
            "neigh add fe80::7 lladdr a4:cf:12:0b:9e:05 dev v1 nud permanent",
            "neigh add 2001:db8::7 lladdr a4:cf:12:0b:9e:06 dev v0 nud stale",
            "neigh add 2001:db8::7 lladdr a4:cf:12:0b:9e:07 dev v1 nud reachable",
        },
        [] {
            const struct {
                const char* address;
                Macs macs;
            } cases[] = {
                {"10.9.0.7", {"a4:cf:12:0b:9e:01", "a4:cf:12:0b:9e:02"}},
                {"::ffff:10.9.0.7", {"a4:cf:12:0b:9e:01", "a4:cf:12:0b:9e:02"}},
                {"10.9.0.8", {"a4:cf:12:0b:9e:03"}},
                {"10.9.0.9", {}},   // no ARP: not learned
                {"10.9.0.10", {}},  // still being resolved
                {"10.9.0.11", {}},
                {"fe80::7", {"a4:cf:12:0b:9e:05"}},
                {"2001:db8::7", {"a4:cf:12:0b:9e:06", "a4:cf:12:0b:9e:07"}},
                {"2001:db8::8", {}},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.address);
                const auto address = ip::make_address(c.address);
                const auto one = neighbour_link_addresses_by_netlink(address);
                EXPECT_TRUE(one.usable);
                EXPECT_EQ(sorted(one.link_addresses), c.macs);
                const auto dump = neighbour_link_addresses_by_netlink_dump(address);
                EXPECT_TRUE(dump.usable);
                EXPECT_EQ(sorted(dump.link_addresses), c.macs);
                EXPECT_EQ(sorted(neighbour_link_addresses(address)), c.macs);
                // /proc/net shows the network of the process's first thread.
                if (address.is_v4() || address.to_v6().is_v4_mapped()) {
                    EXPECT_EQ(sorted(neighbour_link_addresses_by_proc_arp(address, "/proc/thread-self/net/arp")), c.macs);
                }
            }
        });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace vantrel::platform
