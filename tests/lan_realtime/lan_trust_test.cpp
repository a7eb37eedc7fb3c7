// Whom the LAN server trusts, from facts the peer cannot forge: the owner of
// a loopback peer's socket (a real second account over IPv4 and IPv6, the
// v4-mapped form a listener on "::" sees), the USB clock's address only with
// its MAC in the neighbour table, and the kernel asked off the accept loop.
// With no room for connections that are not trusted, a peer that is not
// trusted is closed without an answer, so a 404 shows trust.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lan_server_rig.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/socket_owner.hpp"
#include "support/other_account.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;
using testing::LanServerRig;
using vantrel::testing::eventually;
using vantrel::testing::RawConnection;

constexpr const char* kMac = "a4:cf:12:0b:9e:01";
const std::string kAsk = "GET /nope HTTP/1.1\r\n\r\n";

LanServerOptions only_trusted(const char* address) {
    auto o = testing::loopback_options();
    o.bind_address = address;
    o.max_untrusted_connections = 0;
    return o;
}

// Served (404), or closed without an answer.
bool served(RawConnection c) {
    c.send_all(kAsk);
    const auto reply = c.read_until_closed(std::chrono::seconds(60));
    EXPECT_TRUE(reply.closed);
    return testing::reply_head(reply.bytes).substr(0, 12) == "HTTP/1.1 404";
}

int connect_to(const tcp::endpoint& to) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(to, ec);
    return ec ? -1 : socket.release();
}

TEST(LanTrust, AnotherAccountOnThisMachineIsNotTrusted) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        LanServerRig rig(only_trusted(address));
        if (!rig.server->listener().running) {
            ASSERT_NE(std::string(address), "127.0.0.1");
            continue;  // no IPv6 loopback here
        }
        const tcp::endpoint at(ip::make_address(address), rig.port());
        EXPECT_TRUE(served(RawConnection::adopt(connect_to(at))));
        const auto other = vantrel::testing::connect_as_other_account(at);
        if (!other.skip.empty()) GTEST_SKIP() << other.skip;
        ASSERT_GE(other.fd, 0);
        EXPECT_FALSE(served(RawConnection::adopt(other.fd)));
    }
}

// The rule on addresses: 127.0.0.1 and ::1, also as a listener on "::" sees
// them, are decided by the owner of the peer's socket; the rest of 127/8 is
// another host and never asks the kernel.
TEST(LanTrust, LoopbackPeersFollowTheOwnerRule) {
    LanServerRig rig(testing::loopback_options(), false);
    const auto ctx = lan_realtime_context(rig.state, rig.runtime);
    const struct {
        const char* address;
        bool owner_rule;
    } cases[] = {
        {"127.0.0.1", true}, {"::1", true}, {"::ffff:127.0.0.1", true}, {"127.0.0.2", false}, {"::ffff:127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const tcp::endpoint peer(ip::make_address(c.address), 40000);
        const tcp::endpoint local(peer.address(), 18790);
        EXPECT_EQ(lan_peer_needs_lookup(ctx, peer.address()), c.owner_rule);
        for (const uid_t owner : {::geteuid(), ::geteuid() + 1}) {
            std::vector<platform::TcpConnectionEnds> asked;
            vantrel::testing::ScopedTools<platform::SocketOwnerSettings> lookup(
                platform::SocketOwnerSettings{[&](const platform::TcpConnectionEnds& ends) -> std::optional<uid_t> {
                    asked.push_back(ends);
                    return owner;
                }});
            auto conn = ctx;
            conn.peer = lan_peer_facts(ctx, local, peer);
            EXPECT_EQ(is_trusted_lan_peer(conn, peer.address()), c.owner_rule && owner == ::geteuid());
            ASSERT_EQ(asked.size(), c.owner_rule ? 1u : 0u);
            if (c.owner_rule) {
                EXPECT_EQ(asked[0].peer, peer);
            }
        }
    }
}

// The USB clock's address is trusted while the neighbour table shows the
// clock's MAC there; the table is read only for that address.
TEST(LanTrust, TheUsbClocksAddressNeedsItsMacInTheNeighbourTable) {
    LanServerRig rig(testing::loopback_options(), false);
    ASSERT_TRUE(rig.state->trusted_clock->remember_usb(kMac, "192.168.1.40", false));
    const auto ctx = lan_realtime_context(rig.state, rig.runtime);
    const struct {
        const char* peer;
        std::vector<std::string> entries;  // the table's entries for the clock's address
        bool trusted;
        bool asked;
    } cases[] = {
        {"192.168.1.40", {kMac}, true, true},
        {"::ffff:192.168.1.40", {kMac}, true, true},
        {"192.168.1.40", {"a4:cf:12:0b:9e:02"}, false, true},  // another device has the address now
        {"192.168.1.40", {}, false, true},                     // nobody there, or another network
        {"192.168.1.41", {kMac}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + (c.entries.empty() ? " none" : " " + c.entries[0]));
        std::vector<ip::address> asked;
        vantrel::testing::ScopedTools<platform::NeighbourTableSettings> table(
            platform::NeighbourTableSettings{[&](const ip::address& a) {
                asked.push_back(a);
                return a == ip::make_address("192.168.1.40") ? c.entries : std::vector<std::string>{};
            }});
        const tcp::endpoint peer(ip::make_address(c.peer), 40000);
        EXPECT_EQ(lan_peer_needs_lookup(ctx, peer.address()), c.asked);
        auto conn = ctx;
        conn.peer = lan_peer_facts(ctx, tcp::endpoint(ip::make_address("192.168.1.20"), 18790), peer);
        EXPECT_EQ(is_trusted_lan_peer(conn, peer.address()), c.trusted);
        EXPECT_EQ(asked, c.asked ? std::vector<ip::address>{ip::make_address("192.168.1.40")} : std::vector<ip::address>{});
    }
}

// The kernel is asked on the pool: while two lookups wait, the accept loop
// serves another host and closes a third peer to be looked up (at most two
// here) at once; the two are served when their answers come.
TEST(LanTrust, TheAcceptLoopNeverWaitsForTheKernel) {
    auto options = testing::loopback_options();
    options.max_peer_lookups = 2;
    LanServerRig rig(options);
    std::atomic<int> asked{0};
    // Lets the waiting lookups go however the test ends, before the rig goes.
    struct Release {
        std::promise<void> promise;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    vantrel::testing::ScopedTools<platform::SocketOwnerSettings> owner(
        platform::SocketOwnerSettings{[&asked, released](const platform::TcpConnectionEnds&) -> std::optional<uid_t> {
            ++asked;
            released.wait();
            return ::geteuid();
        }});

    RawConnection first(rig.port(), "127.0.0.1");
    RawConnection second(rig.port(), "127.0.0.1");
    ASSERT_TRUE(first.send_all(kAsk) && second.send_all(kAsk));
    ASSERT_TRUE(eventually([&] { return asked == 2; }));
    EXPECT_EQ(testing::reply_head(rig.ask(kAsk, "127.0.0.2")).substr(0, 12), "HTTP/1.1 404");
    RawConnection third(rig.port(), "127.0.0.1");
    const auto refused = third.read_until_closed(std::chrono::seconds(60));
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, "");
    EXPECT_EQ(asked, 2);

    release.now();
    for (RawConnection* c : {&first, &second})
        EXPECT_EQ(testing::reply_head(c->read_until_closed(std::chrono::seconds(60)).bytes).substr(0, 12), "HTTP/1.1 404");
}

}  // namespace
}  // namespace vantrel::lan_realtime
