#pragma once
// Who owns the other end of a TCP connection made on this machine: the
// kernel's socket diagnostics over netlink (the exact four-tuple), else
// /proc/net/tcp and tcp6. Tests replace the lookup through the setting
// (tests/support ScopedTools).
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
};
SocketOwnerSettings socket_owner_settings();
void set_socket_owner_settings(SocketOwnerSettings settings);

// The owner of the peer's socket of a connection on this machine; none when
// no socket matches (the peer is elsewhere, or already gone).
std::optional<uid_t> local_peer_uid(const TcpConnectionEnds& ends);
// The peer's socket belongs to this program's own user (geteuid).
bool peer_is_this_user(const TcpConnectionEnds& ends);

// The two ways of the system lookup, apart.
std::optional<uid_t> peer_uid_by_sock_diag(const TcpConnectionEnds& ends);
std::optional<uid_t> peer_uid_by_proc_net(const TcpConnectionEnds& ends,
                                          const std::filesystem::path& proc_net = "/proc/net");

}  // namespace vantrel::platform
