// Who owns the far end of a loopback connection: real connections over IPv4
// and IPv6 found by both system ways, a peer of another account, a peer that
// has already closed, a four-tuple no socket has, and the /proc tables left
// unread once netlink has answered.
#include "platform/socket_owner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/files.hpp"
#include "support/other_account.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_dir.hpp"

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

// An end as /proc/net/tcp and tcp6 print it: each 32-bit word of the address
// in this machine's byte order, then the port.
std::string proc_end(const tcp::endpoint& e) {
    std::string hex;
    auto words = [&](const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, bytes + i, 4);
            char text[9];
            std::snprintf(text, sizeof text, "%08X", word);
            hex += text;
        }
    };
    if (e.address().is_v4()) {
        const auto b = e.address().to_v4().to_bytes();
        words(b.data(), b.size());
    } else {
        const auto b = e.address().to_v6().to_bytes();
        words(b.data(), b.size());
    }
    char port[6];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(e.port()));
    return hex + ":" + port;
}

// The tables of a /proc/net in which the peer's socket of every connection
// given is held (established, an inode) by `owner`.
void write_proc_tables(const std::filesystem::path& folder, const std::vector<TcpConnectionEnds>& held, uid_t owner) {
    const std::string titles =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    std::string v4 = titles;
    std::string v6 = titles;
    for (std::size_t slot = 0; slot < held.size(); ++slot) {
        const auto& ends = held[slot];
        const std::string line = "   " + std::to_string(slot) + ": " + proc_end(ends.peer) + " " + proc_end(ends.local) +
                                 " 01 00000000:00000000 00:00000000 00000000 " + std::to_string(owner) + " 0 " +
                                 std::to_string(424200 + slot) + " 1 0000000000000000 20 4 30 10 -1\n";
        (ends.peer.address().is_v4() ? v4 : v6) += line;
    }
    vantrel::testing::write_file(folder / "tcp", v4);
    vantrel::testing::write_file(folder / "tcp6", v6);
}

// Whether files in a folder are opened, through inotify.
class OpenCounter {
public:
    explicit OpenCounter(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) >= 0;
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool watching() const { return watching_; }
    // The opens since the last call (the kernel queues each event before the
    // open returns, and merges one repeated before it is read, so this is at
    // least one for each file opened).
    int opens() {
        int n = 0;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) return n;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->mask & IN_OPEN) ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    bool watching_ = false;
};

// The tables list every socket of the machine: once netlink has answered,
// with the owner or with "no such socket", they are not read, not even to
// confirm. Tables that would name another owner for each connection show
// the answer unchanged, and the count of their opens shows the reads.
TEST(SocketOwner, TheProcTablesAreNotReadOnceNetlinkHasAnswered) {
    on_each_loopback([](LoopbackPair& pair) {
        ASSERT_TRUE(pair.connect());
        const auto ends = pair.ends();
        const struct {
            const char* what;
            TcpConnectionEnds ends;
            std::optional<uid_t> owner;
        } cases[] = {
            {"a held socket", ends, ::geteuid()},
            {"no such socket",
             {ends.local, tcp::endpoint(ends.peer.address(), static_cast<unsigned short>(ends.peer.port() ^ 1))},
             std::nullopt},
        };
        const uid_t other_owner = ::geteuid() + 4242;
        vantrel::testing::TempDir proc_net("vantrel-proc-net");
        std::vector<TcpConnectionEnds> listed;
        for (const auto& c : cases) listed.push_back(c.ends);
        write_proc_tables(proc_net.path(), listed, other_owner);
        vantrel::testing::ScopedTools<SocketOwnerSettings> tables(SocketOwnerSettings{{}, proc_net.path()});
        OpenCounter counter(proc_net.path());
        ASSERT_TRUE(counter.watching());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The tables answer differently, and their reads are seen.
            EXPECT_EQ(peer_uid_by_proc_net(c.ends, proc_net.path()), other_owner);
            EXPECT_GT(counter.opens(), 0);

            ASSERT_TRUE(peer_uid_by_sock_diag(c.ends).usable);
            EXPECT_EQ(local_peer_uid(c.ends), c.owner);
            EXPECT_EQ(peer_is_this_user(c.ends), c.owner.has_value());
            EXPECT_EQ(counter.opens(), 0);
        }
    });
}

}  // namespace
}  // namespace vantrel::platform
