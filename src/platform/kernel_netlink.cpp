/*
 * Opens a netlink socket and exchanges raw datagrams with the kernel over it; the caller sends one
 * request, then receives until its answer is complete.
 */
#include "platform/kernel_netlink.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace vantrel::platform {

int open_kernel_netlink(int protocol) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) return fd;
    // Half a second per receive; on expiry recv fails with EAGAIN, which the EINTR retry does not
    // repeat.
    timeval tv{0, 500'000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool send_to_kernel(int fd, std::span<const std::byte> request) {
    // nl_pid stays 0, the kernel's own address.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n = 0;
    do {
        n = ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(request.size());
}

ssize_t receive_from_kernel(int fd, std::span<std::byte> buffer) {
    ssize_t n = 0;
    do {
        n = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace vantrel::platform
