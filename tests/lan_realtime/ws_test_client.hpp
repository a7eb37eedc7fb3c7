#pragma once
// A WebSocket client for the LAN voice sessions that frames every byte by
// itself (masked or not, fragmented, any length form), so the server's
// reader meets exactly what a test writes, and reads the server's frames
// strictly (FIN, mask bit, the length form used).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantrel::lan_realtime::testing {

enum class LengthForm { minimal, bits16, bits64 };

struct WsFrame {
    bool fin = false;
    bool masked = false;
    std::uint8_t opcode = 0;
    int length_form = 7;  // 7, 16 or 64
    std::string payload;

    nlohmann::json json() const { return nlohmann::json::parse(payload, nullptr, false); }
};

inline std::string ws_frame(std::uint8_t first_byte, std::string_view payload, bool mask = true,
                            LengthForm form = LengthForm::minimal) {
    std::string f;
    f.push_back(static_cast<char>(first_byte));
    const std::uint64_t n = payload.size();
    const char mask_bit = mask ? static_cast<char>(0x80) : 0;
    if (form == LengthForm::minimal && n <= 125) {
        f.push_back(static_cast<char>(mask_bit | static_cast<char>(n)));
    } else if (form != LengthForm::bits64 && n <= 0xFFFF) {
        f.push_back(static_cast<char>(mask_bit | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(mask_bit | 127));
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
    }
    const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (mask) f.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f.push_back(mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
    return f;
}

class WsTestClient {
public:
    // Connects from `from` and sends the upgrade; `headers` are extra head lines.
    explicit WsTestClient(std::uint16_t port, const char* from = "127.0.0.1", const std::string& headers = "") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close();
            return;
        }
        send_raw("GET /api/v1/realtime/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                 headers + "\r\n");
        // The head, and no more.
        while (head_.find("\r\n\r\n") == std::string::npos) {
            if (!fill(std::chrono::seconds(30))) break;
            head_ += std::exchange(buffer_, {});
        }
        if (auto at = head_.find("\r\n\r\n"); at != std::string::npos) {
            buffer_ = head_.substr(at + 4);
            head_.resize(at + 4);
        }
        // Not upgraded: the whole answer, until the server closes.
        if (!upgraded()) {
            while (fill(std::chrono::seconds(30))) {
            }
            head_ += std::exchange(buffer_, {});
        }
    }
    ~WsTestClient() { close(); }
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    // The upgrade's answer: the 101 head, or any other whole reply.
    const std::string& head() const { return head_; }
    bool upgraded() const { return head_.rfind("HTTP/1.1 101 ", 0) == 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes with a reset (RST) instead of the orderly end.
    void reset() {
        if (fd_ < 0) return;
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }
    int fd() const { return fd_; }

    bool send_raw(std::string_view bytes) {
        while (fd_ >= 0 && !bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return fd_ >= 0;
    }
    bool send_frame(std::uint8_t first_byte, std::string_view payload, bool mask = true,
                    LengthForm form = LengthForm::minimal) {
        return send_raw(ws_frame(first_byte, payload, mask, form));
    }
    bool text(std::string_view payload) { return send_frame(0x81, payload); }
    bool json(const nlohmann::json& j) { return text(j.dump()); }
    bool binary(std::string_view payload) { return send_frame(0x82, payload); }

    // The next frame; none when the server closed first or the time ran out.
    std::optional<WsFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto f = parse()) return f;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(left)) return std::nullopt;
        }
    }
    // The next text frame as JSON, skipping nothing.
    nlohmann::json next_json() {
        auto f = next();
        if (!f || f->opcode != 1) return nullptr;
        return f->json();
    }
    // Reads up to and with the first binary frame (a turn's audio); false
    // when the server closed first or the time ran out.
    bool skip_to_audio() {
        for (;;) {
            auto f = next();
            if (!f) return false;
            if (f->opcode == 2) return true;
        }
    }
    // True when the server closes with nothing (more) sent.
    bool closed_silently(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (buffer_.size() == pos_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!fill(left)) return closed_ && buffer_.size() == pos_;
        }
        return false;
    }
    bool closed() const { return closed_; }

private:
    // More bytes into the buffer; false on close or time-out.
    bool fill(std::chrono::milliseconds timeout) {
        if (fd_ < 0 || closed_) return false;
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    std::optional<WsFrame> parse() {
        std::string_view b(buffer_);
        b.remove_prefix(pos_);
        if (b.size() < 2) return std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(b[0]);
        const auto b1 = static_cast<std::uint8_t>(b[1]);
        WsFrame f;
        f.fin = b0 & 0x80;
        f.opcode = b0 & 0x0F;
        f.masked = b1 & 0x80;
        std::size_t at = 2;
        std::uint64_t n = b1 & 0x7F;
        if (n == 126) {
            if (b.size() < 4) return std::nullopt;
            n = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(b[2])) << 8) | static_cast<std::uint8_t>(b[3]);
            at = 4;
            f.length_form = 16;
        } else if (n == 127) {
            if (b.size() < 10) return std::nullopt;
            n = 0;
            for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<std::uint8_t>(b[2 + i]);
            at = 10;
            f.length_form = 64;
        }
        if (f.masked) at += 4;
        if (b.size() < at + n) return std::nullopt;
        f.payload = std::string(b.substr(at, n));
        pos_ += at + n;
        if (pos_ == buffer_.size() || pos_ > (1u << 20)) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        return f;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string head_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

}  // namespace vantrel::lan_realtime::testing
