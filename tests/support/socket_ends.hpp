#pragma once
// The server's end of a loopback TCP connection made by the test itself, found
// among this process's descriptors, and whether small writes go out at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantrel::testing {

// The server's end of the connection whose client end is `client_fd`; -1 when
// the server has not accepted it (yet).
inline int server_end_of(int client_fd, std::uint16_t server_port) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(client_fd, reinterpret_cast<sockaddr*>(&local), &len);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const int fd = std::atoi(it->path().filename().c_str());
        struct stat st {};
        if (fd == client_fd || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in mine{};
        sockaddr_in peer{};
        socklen_t a = sizeof mine;
        socklen_t b = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 || mine.sin_family != AF_INET) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0) continue;
        if (ntohs(mine.sin_port) == server_port && peer.sin_port == local.sin_port) return fd;
    }
    return -1;
}

// TCP_NODELAY: a small write is sent at once, not held for the peer's ACK.
inline bool sends_small_writes_at_once(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// A plain client connection to 127.0.0.1:`port`; -1 when it fails.
inline int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vantrel::testing
