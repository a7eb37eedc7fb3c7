// Who owns the far end of a loopback connection: real connections over IPv4
// and IPv6 found by both system ways, a four-tuple no socket has, and the
// setting tests replace the lookup with.
#include "platform/socket_owner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/scoped_tools.hpp"

namespace vantrel::platform {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// One connection to ourselves: the accepted socket's two ends.
struct LoopbackPair {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket client{io};
    tcp::socket served{io};
    bool made = false;

    explicit LoopbackPair(const char* address) {
        boost::system::error_code ec;
        const tcp::endpoint at(ip::make_address(address), 0);
        acceptor.open(at.protocol(), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(4, ec);
        if (!ec) client.connect(acceptor.local_endpoint(), ec);
        if (!ec) acceptor.accept(served, ec);
        made = !ec;
    }
    TcpConnectionEnds ends() const { return {served.local_endpoint(), served.remote_endpoint()}; }
};

TEST(SocketOwner, RealLoopbackConnectionsAreOurs) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        LoopbackPair pair(address);
        if (!pair.made) {
            ASSERT_NE(std::string(address), "127.0.0.1");
            continue;  // no IPv6 loopback here
        }
        const auto ends = pair.ends();
        EXPECT_EQ(peer_uid_by_sock_diag(ends), ::geteuid());
        EXPECT_EQ(peer_uid_by_proc_net(ends), ::geteuid());
        EXPECT_EQ(local_peer_uid(ends), ::geteuid());
        EXPECT_TRUE(peer_is_this_user(ends));
    }
}

TEST(SocketOwner, AFourTupleNoSocketHasIsNobodys) {
    LoopbackPair pair("127.0.0.1");
    ASSERT_TRUE(pair.made);
    const auto ends = pair.ends();
    // The right ports from another address, and a port nobody connects from.
    const TcpConnectionEnds wrong[] = {
        {ends.local, tcp::endpoint(ip::make_address("127.0.0.2"), ends.peer.port())},
        {ends.local, tcp::endpoint(ends.peer.address(), static_cast<unsigned short>(ends.peer.port() ^ 1))},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.peer.address().to_string() + ":" + std::to_string(w.peer.port()));
        EXPECT_EQ(peer_uid_by_sock_diag(w), std::nullopt);
        EXPECT_EQ(peer_uid_by_proc_net(w), std::nullopt);
        EXPECT_FALSE(peer_is_this_user(w));
    }
}

TEST(SocketOwner, TheSettingDecidesInTests) {
    LoopbackPair pair("127.0.0.1");
    ASSERT_TRUE(pair.made);
    const struct {
        std::optional<uid_t> owner;
        bool ours;
    } cases[] = {{::geteuid(), true}, {::geteuid() + 1, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        vantrel::testing::ScopedTools<SocketOwnerSettings> owner(
            SocketOwnerSettings{[&](const TcpConnectionEnds&) { return c.owner; }});
        EXPECT_EQ(peer_is_this_user(pair.ends()), c.ours);
    }
    EXPECT_TRUE(peer_is_this_user(pair.ends()));  // the system's lookup again
}

}  // namespace
}  // namespace vantrel::platform
