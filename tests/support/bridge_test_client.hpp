#pragma once
// A small blocking client of the headless bridge for tests: HTTP calls and a
// WebSocket that collects events, all on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::testing {

struct HttpReply {
    int status = 0;
    std::string body;
    std::string content_type;  // from bridge_http only
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct BridgeRequest {
    std::string method = "POST";
    std::string target = "/invoke";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> host;  // default "127.0.0.1:<port>"
};

// One request on a connection of its own; throws when the bridge cannot be
// reached or answers no HTTP.
HttpReply bridge_http(std::uint16_t port, const BridgeRequest& r);

// POST /invoke with the token as a bearer header; the parsed envelope.
inline nlohmann::json bridge_invoke(std::uint16_t port, const std::string& token, const std::string& cmd,
                                    const nlohmann::json& args = nlohmann::json::object()) {
    BridgeRequest r;
    r.body = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
    r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    return bridge_http(port, r).json();
}

// A plain TCP connection to 127.0.0.1 for what a well-behaved client does
// not do: bodies announced and never sent, replies never read, connections
// held open.
class RawConnection {
public:
    RawConnection() = default;
    // `from`: the local address to connect from (127.0.0.2 plays another
    // host on the LAN); any when none.
    explicit RawConnection(std::uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close();
                return;
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
    }
    // A connected socket made elsewhere (over IPv6, by another account).
    static RawConnection adopt(int fd) {
        RawConnection c;
        c.fd_ = fd;
        return c;
    }
    ~RawConnection() { close(); }
    RawConnection(RawConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    RawConnection& operator=(RawConnection&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }

    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // False once the peer has closed (or reset) the connection.
    bool send_all(std::string_view bytes) {
        while (fd_ >= 0 && !bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return fd_ >= 0;
    }

    struct Received {
        std::string bytes;
        bool closed = false;  // the peer closed; otherwise the time ran out
    };
    // What arrives until the peer closes or `timeout` passes.
    Received read_until_closed(std::chrono::milliseconds timeout) {
        Received out;
        const auto until = std::chrono::steady_clock::now() + timeout;
        char chunk[16384];
        while (fd_ >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                out.closed = true;
                break;
            }
            out.bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }
    // One reply: its status and body (read up to its Content-Length); nothing
    // when the peer closes first or `timeout` passes.
    std::optional<HttpReply> read_reply(std::chrono::milliseconds timeout) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + timeout;
        char chunk[16384];
        while (fd_ >= 0) {
            auto head_end = got.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                auto cl = got.find("Content-Length: ");
                std::size_t length = cl != std::string::npos && cl < head_end ? std::stoul(got.substr(cl + 16)) : 0;
                if (got.size() >= head_end + 4 + length && got.size() > 12)
                    return HttpReply{std::stoi(got.substr(9, 3)), got.substr(head_end + 4, length), {}};
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
};

// The head of a POST /invoke announcing `content_length` body bytes.
inline std::string invoke_head(std::uint16_t port, std::size_t content_length,
                               const std::vector<std::pair<std::string, std::string>>& headers = {},
                               const std::optional<std::string>& host = std::nullopt) {
    std::string head = "POST /invoke HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) + "\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(content_length) + "\r\n\r\n";
    return head;
}

// The page's event stream: a WebSocket on /events. Throws when the bridge
// refuses it.
class BridgeEvents {
public:
    BridgeEvents(std::uint16_t port, const std::string& token);
    ~BridgeEvents();
    BridgeEvents(const BridgeEvents&) = delete;
    BridgeEvents& operator=(const BridgeEvents&) = delete;

    // The next event message, parsed; nothing when none arrives in time.
    std::optional<nlohmann::json> next(std::chrono::seconds deadline = std::chrono::seconds(30));
    // Skips events until one of that name arrives.
    std::optional<nlohmann::json> wait_for(const std::string& name, std::chrono::seconds deadline = std::chrono::seconds(30));

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace vantrel::testing
