#pragma once
// A TCP client that deals in bytes only: it connects from a chosen loopback
// address (127.0.0.2 plays another host on the LAN), sends exactly what the
// test gives, and reads whatever comes back until the server closes. No HTTP
// parsing of its own beyond splitting head and body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::testing {

class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close();
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) close();
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // False when the server has closed (or reset) the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty() && fd_ >= 0) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return fd_ >= 0;
    }

    // Everything until the server closes; `closed` tells whether it did
    // within the limit.
    std::string read_to_close(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::string out;
        closed = false;
        const auto until = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        while (fd_ >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // One request, written whole; the whole answer.
    std::string exchange(std::string_view request) {
        send(request);
        return read_to_close();
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool closed = false;

private:
    int fd_ = -1;
};

// The head (up to and without the empty line) and the body of an answer.
inline std::string_view reply_head(std::string_view reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? reply : reply.substr(0, at);
}
inline std::string_view reply_body(std::string_view reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? std::string_view() : reply.substr(at + 4);
}

}  // namespace vantrel::testing
