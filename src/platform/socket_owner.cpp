#include "platform/socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel_netlink.hpp"
#include "util/ip_address.hpp"
#include "util/unique_fd.hpp"

namespace vantrel::platform {
namespace {

namespace ip = boost::asio::ip;

std::mutex g_mutex;

SocketOwnerSettings& current() {
    static SocketOwnerSettings settings;
    return settings;
}

ip::tcp::endpoint plain(const ip::tcp::endpoint& e) { return {util::unmapped_address(e.address()), e.port()}; }

// The 16 bytes of an address in an inet_diag id (IPv4: the first four).
std::array<std::uint32_t, 4> diag_words(const ip::address& a, int family) {
    std::array<std::uint32_t, 4> words{};
    if (family == AF_INET) {
        const auto bytes = a.to_v4().to_bytes();
        std::memcpy(words.data(), bytes.data(), bytes.size());
    } else {
        const auto v6 = a.is_v4() ? ip::make_address_v6(ip::v4_mapped, a.to_v4()) : a.to_v6();
        const auto bytes = v6.to_bytes();
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    return words;
}

ip::address diag_address(const __be32 (&words)[4], std::uint8_t family) {
    if (family == AF_INET) {
        ip::address_v4::bytes_type b{};
        std::memcpy(b.data(), words, b.size());
        return ip::address_v4(b);
    }
    ip::address_v6::bytes_type b{};
    std::memcpy(b.data(), words, b.size());
    return util::unmapped_address(ip::address_v6(b));
}

constexpr int kTcpTimeWait = 6;  // the kernel's TCP_TIME_WAIT, as netlink and /proc/net/tcp show it

// A socket that a process holds: one with an inode that is not waiting out
// TIME_WAIT. The kernel gives the others uid 0, which would pass for root.
bool held(unsigned long inode, int state) { return inode != 0 && state != kTcpTimeWait; }

// One exact lookup of the socket whose own end is `peer` and whose far end is
// `local`, in one address family.
SockDiagAnswer sock_diag_once(const TcpConnectionEnds& ends, int family) {
    const util::UniqueFd fd(open_kernel_netlink(NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return {};

    KernelRequest<inet_diag_req_v2> request(SOCK_DIAG_BY_FAMILY, 0);
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    inet_diag_sockid& id = request.body.id;
    id.idiag_sport = htons(ends.peer.port());
    id.idiag_dport = htons(ends.local.port());
    const auto src = diag_words(ends.peer.address(), family);
    const auto dst = diag_words(ends.local.address(), family);
    std::memcpy(id.idiag_src, src.data(), sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, dst.data(), sizeof id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!send_to_kernel(fd.get(), request)) return {};

    alignas(nlmsghdr) std::array<std::byte, 8192> buffer{};
    const ssize_t n = receive_from_kernel(fd.get(), buffer);
    if (n <= 0) return {};
    auto left = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
            const auto* error = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h));
            if (error->error == -ENOENT) return {true, std::nullopt};
            return {};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
        const auto* msg = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Only the exact socket asked for counts, whichever family it has.
        const ip::tcp::endpoint own(diag_address(msg->id.idiag_src, msg->idiag_family), ntohs(msg->id.idiag_sport));
        const ip::tcp::endpoint far(diag_address(msg->id.idiag_dst, msg->idiag_family), ntohs(msg->id.idiag_dport));
        if (own != ends.peer || far != ends.local) continue;
        if (!held(msg->idiag_inode, msg->idiag_state)) return {true, std::nullopt};
        return {true, static_cast<uid_t>(msg->idiag_uid)};
    }
    return {true, std::nullopt};
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), as the kernel
// prints them: each 32-bit word in this machine's byte order.
std::optional<ip::tcp::endpoint> proc_endpoint(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string hex = text.substr(0, colon);
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t w = 0; w < hex.size() / 8; ++w) {
        std::uint32_t word = 0;
        try {
            std::size_t used = 0;
            word = static_cast<std::uint32_t>(std::stoul(hex.substr(w * 8, 8), &used, 16));
            if (used != 8) return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
        std::memcpy(bytes.data() + w * 4, &word, 4);
    }
    unsigned long port = 0;
    try {
        port = std::stoul(text.substr(colon + 1), nullptr, 16);
    } catch (...) {
        return std::nullopt;
    }
    if (port > 0xffff) return std::nullopt;
    ip::address address;
    if (hex.size() == 8) {
        address = ip::address_v4(ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]});
    } else {
        ip::address_v6::bytes_type b6{};
        std::memcpy(b6.data(), bytes.data(), b6.size());
        address = ip::address_v6(b6);
    }
    return ip::tcp::endpoint(util::unmapped_address(address), static_cast<unsigned short>(port));
}

std::optional<uid_t> proc_net_file(const std::filesystem::path& file, const ip::tcp::endpoint& peer,
                                   const ip::tcp::endpoint& local) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, own, far, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> own >> far >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto own_end = proc_endpoint(own);
        const auto far_end = proc_endpoint(far);
        if (!own_end || !far_end || *own_end != peer || *far_end != local) continue;
        try {
            if (!held(std::stoul(inode), std::stoi(state, nullptr, 16))) return std::nullopt;
            return static_cast<uid_t>(std::stoul(uid));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

SocketOwnerSettings socket_owner_settings() {
    std::lock_guard lock(g_mutex);
    return current();
}

void set_socket_owner_settings(SocketOwnerSettings settings) {
    std::lock_guard lock(g_mutex);
    current() = std::move(settings);
}

SockDiagAnswer peer_uid_by_sock_diag(const TcpConnectionEnds& ends) {
    const TcpConnectionEnds both{plain(ends.local), plain(ends.peer)};
    // An IPv4 connection may belong to an IPv6 socket of the peer (v4-mapped).
    if (both.local.address().is_v4() && both.peer.address().is_v4()) {
        auto answer = sock_diag_once(both, AF_INET);
        if (!answer.usable || answer.owner) return answer;
    }
    return sock_diag_once(both, AF_INET6);
}

std::optional<uid_t> peer_uid_by_proc_net(const TcpConnectionEnds& ends, const std::filesystem::path& proc_net) {
    const auto peer = plain(ends.peer);
    const auto local = plain(ends.local);
    for (const char* name : {"tcp", "tcp6"}) {
        if (auto uid = proc_net_file(proc_net / name, peer, local)) return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> local_peer_uid(const TcpConnectionEnds& ends) {
    const auto settings = socket_owner_settings();
    if (settings.lookup) return settings.lookup(ends);
    // The files list every TCP socket of the machine: read only when the
    // kernel cannot be asked for the one socket. Its "no such socket" is an
    // answer too, the common one for a peer that has gone.
    if (const auto answer = peer_uid_by_sock_diag(ends); answer.usable) return answer.owner;
    return peer_uid_by_proc_net(ends, settings.proc_net.empty() ? std::filesystem::path("/proc/net") : settings.proc_net);
}

bool peer_is_this_user(const TcpConnectionEnds& ends) {
    const auto uid = local_peer_uid(ends);
    return uid && *uid == ::geteuid();
}

}  // namespace vantrel::platform
