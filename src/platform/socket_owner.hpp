#pragma once
// Who owns the other end of a TCP connection made on this machine: the
// kernel's socket diagnostics over netlink (the exact four-tuple), and
// /proc/net/tcp and tcp6 only when netlink cannot be asked. A socket no
// process holds any more (closed by its owner: an orphan, or in TIME_WAIT;
// the kernel shows uid 0 and inode 0 for it) is nobody's. Blocking: callers
// on an io thread hand it to the pool. Tests replace the lookup, or the
// folder of the /proc tables, through the setting (tests/support ScopedTools).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace vantrel::platform {

// A connection as our side of it sees it.
struct TcpConnectionEnds {
    boost::asio::ip::tcp::endpoint local;
    boost::asio::ip::tcp::endpoint peer;
};

using SocketOwnerLookup = std::function<std::optional<uid_t>(const TcpConnectionEnds&)>;
struct SocketOwnerSettings {
    SocketOwnerLookup lookup;  // empty: the system's (netlink, then /proc)
    // Where the system's lookup finds the tcp and tcp6 tables; empty: /proc/net.
    std::filesystem::path proc_net;
};
SocketOwnerSettings socket_owner_settings();
void set_socket_owner_settings(SocketOwnerSettings settings);

// The owner of the peer's socket of a connection on this machine; none when
// no held socket matches (the peer is elsewhere, or already gone).
std::optional<uid_t> local_peer_uid(const TcpConnectionEnds& ends);
// The peer's socket belongs to this program's own user (geteuid).
bool peer_is_this_user(const TcpConnectionEnds& ends);

// What the socket diagnostics answered.
struct SockDiagAnswer {
    // False when netlink could not be asked: no socket, a failed send or
    // receive, or an error other than "no such socket".
    bool usable = false;
    std::optional<uid_t> owner;
};

// The two ways of the system lookup, apart.
SockDiagAnswer peer_uid_by_sock_diag(const TcpConnectionEnds& ends);
std::optional<uid_t> peer_uid_by_proc_net(const TcpConnectionEnds& ends,
                                          const std::filesystem::path& proc_net = "/proc/net");

}  // namespace vantrel::platform
