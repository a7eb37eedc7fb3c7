#pragma once
// A request to the kernel over netlink and its answer, for the socket and
// neighbour tables. The kernel answers at once; the time limit only guards
// against one that stays silent.
#include <linux/netlink.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::platform {

// A netlink socket of `protocol` (NETLINK_SOCK_DIAG, NETLINK_ROUTE) for the
// caller to own; -1 when the system refuses one.
int open_kernel_netlink(int protocol);
// One request: the netlink header, then the message's body.
template <class Body>
struct KernelRequest {
    nlmsghdr header{};
    Body body{};

    KernelRequest(std::uint16_t type, std::uint16_t flags) {
        header.nlmsg_len = sizeof *this;
        header.nlmsg_type = type;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        header.nlmsg_seq = 1;
    }
};

// The whole request sent to the kernel.
bool send_to_kernel(int fd, std::span<const std::byte> request);
template <class Body>
bool send_to_kernel(int fd, const KernelRequest<Body>& request) {
    return send_to_kernel(fd, std::as_bytes(std::span(&request, 1)));
}
// One datagram of the answer (interrupted calls repeated); 0 or less when
// none came within the limit.
ssize_t receive_from_kernel(int fd, std::span<std::byte> buffer);

}  // namespace vantrel::platform
