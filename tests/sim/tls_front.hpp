#pragma once
// HTTPS in front of a fake peer: a test certificate authority made at run
// time, a server certificate for 127.0.0.1 signed by it, and a TLS listener
// on 127.0.0.1 that relays each connection to a plain loopback port. The
// client under test trusts the authority through its CA file, so TLS runs
// with every check on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vantrel::sim {

class TlsFront {
public:
    // Throws std::runtime_error when the keys, certificates or socket can't be made.
    explicit TlsFront(std::uint16_t plain_port);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;                 // "https://127.0.0.1:<port>"
    const std::filesystem::path& ca_file() const;  // PEM of the test authority

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vantrel::sim
