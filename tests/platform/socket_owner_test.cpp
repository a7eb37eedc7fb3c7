// Who owns the far end of a loopback connection: real connections over IPv4
// and IPv6 found by both system ways, a peer of another account, a peer that
// has already closed, and a four-tuple no socket has.
#include "platform/socket_owner.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/other_account.hpp"

namespace vantrel::platform {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// A listener on a loopback address and the accepted end of one connection
// to it: the test's own client, or one made elsewhere (another account's).
struct LoopbackPair {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket client{io};
    tcp::socket served{io};
    bool listening = false;

    explicit LoopbackPair(const char* address) {
        boost::system::error_code ec;
        const tcp::endpoint at(ip::make_address(address), 0);
        acceptor.open(at.protocol(), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(4, ec);
        listening = !ec;
    }
    // Our own client, accepted.
    bool connect() {
        boost::system::error_code ec;
        client.connect(acceptor.local_endpoint(), ec);
        if (!ec) acceptor.accept(served, ec);
        return !ec;
    }
    bool accept() {
        boost::system::error_code ec;
        acceptor.accept(served, ec);
        return !ec;
    }
    TcpConnectionEnds ends() const { return {served.local_endpoint(), served.remote_endpoint()}; }
};

// The ends as a listener on "::" sees an IPv4 connection.
TcpConnectionEnds mapped(const TcpConnectionEnds& e) {
    auto map = [](const tcp::endpoint& p) {
        return tcp::endpoint(ip::make_address_v6(ip::v4_mapped, p.address().to_v4()), p.port());
    };
    return {map(e.local), map(e.peer)};
}

void expect_owner(const TcpConnectionEnds& ends, std::optional<uid_t> owner) {
    const auto diag = peer_uid_by_sock_diag(ends);
    EXPECT_TRUE(diag.usable);
    EXPECT_EQ(diag.owner, owner);
    EXPECT_EQ(peer_uid_by_proc_net(ends), owner);
    EXPECT_EQ(local_peer_uid(ends), owner);
    EXPECT_EQ(peer_is_this_user(ends), owner == ::geteuid());
}

// `check` with a listener on 127.0.0.1, then on ::1 where there is IPv6.
template <class Check>
void on_each_loopback(Check check) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        LoopbackPair pair(address);
        if (pair.listening) check(pair);
        else EXPECT_NE(std::string(address), "127.0.0.1");
    }
}

TEST(SocketOwner, RealLoopbackConnectionsAreOurs) {
    on_each_loopback([](LoopbackPair& pair) {
        ASSERT_TRUE(pair.connect());
        expect_owner(pair.ends(), ::geteuid());
        if (pair.ends().peer.address().is_v4()) expect_owner(mapped(pair.ends()), ::geteuid());
    });
}

// Both ends of the test's own connections are ours, so only a peer of
// another account shows that the lookup reads the peer's socket and not the
// one we accepted.
TEST(SocketOwner, APeerOfAnotherAccountIsTheirs) {
    on_each_loopback([](LoopbackPair& pair) {
        const auto other = vantrel::testing::connect_as_other_account(pair.acceptor.local_endpoint());
        if (!other.skip.empty()) GTEST_SKIP() << other.skip;
        ASSERT_GE(other.fd, 0);
        tcp::socket held(pair.io, pair.acceptor.local_endpoint().protocol(), other.fd);
        ASSERT_TRUE(pair.accept());
        expect_owner(pair.ends(), vantrel::testing::kNobodyUid);
        if (pair.ends().peer.address().is_v4()) expect_owner(mapped(pair.ends()), vantrel::testing::kNobodyUid);
    });
}

// A peer that has closed leaves a socket no process holds (FIN_WAIT, then
// TIME_WAIT) or none at all; the kernel shows uid 0 for the first, which
// would pass for us when we run as root.
TEST(SocketOwner, APeerThatHasClosedIsNobodys) {
    enum class Close { close, both_close, reset };
    for (Close how : {Close::close, Close::both_close, Close::reset}) {
        SCOPED_TRACE(static_cast<int>(how));
        LoopbackPair pair("127.0.0.1");
        ASSERT_TRUE(pair.listening);
        ASSERT_TRUE(pair.connect());
        const auto ends = pair.ends();
        if (how == Close::reset) pair.client.set_option(boost::asio::socket_base::linger(true, 0));
        pair.client.close();
        if (how == Close::both_close) pair.served.close();
        expect_owner(ends, std::nullopt);
    }
}

TEST(SocketOwner, AFourTupleNoSocketHasIsNobodys) {
    LoopbackPair pair("127.0.0.1");
    ASSERT_TRUE(pair.listening);
    ASSERT_TRUE(pair.connect());
    const auto ends = pair.ends();
    // The right ports from another address, and a port nobody connects from.
    const TcpConnectionEnds wrong[] = {
        {ends.local, tcp::endpoint(ip::make_address("127.0.0.2"), ends.peer.port())},
        {ends.local, tcp::endpoint(ends.peer.address(), static_cast<unsigned short>(ends.peer.port() ^ 1))},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.peer.address().to_string() + ":" + std::to_string(w.peer.port()));
        // Netlink answered that there is no such socket: /proc is not read.
        expect_owner(w, std::nullopt);
    }
}

}  // namespace
}  // namespace vantrel::platform
