#pragma once
// One-shot mDNS lookup of a ".local" name (A record, unicast answer) and the
// per-name cache in front of it. Our own query, so such names never reach the
// system resolver and the answer can be checked before it becomes a target.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vantrel::transport::lan {

using Ipv4Address = std::array<std::uint8_t, 4>;

// Where the query goes. The real multicast group in use; tests point it at a
// responder on the loopback interface.
struct MdnsSettings {
    std::string destination_address = "224.0.0.251";
    std::uint16_t destination_port = 5353;
    std::chrono::milliseconds wait{120};
    std::chrono::milliseconds receive_timeout{35};
};

inline constexpr std::chrono::seconds kMdnsCacheLifetime{15};

struct MdnsCacheEntry {
    Ipv4Address address{};
    std::chrono::steady_clock::time_point expires{};
};

// Shared by every request of the clock link. The mutex is held for one
// lookup or insertion, never across the query's wait.
struct MdnsCache {
    MdnsSettings settings;
    // The monotonic clock the entries' lifetime is counted on; tests give
    // their own.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::mutex mutex;
    std::map<std::string, MdnsCacheEntry> entries;  // key: lower-cased name
};

// The query message for `name` (already lower-cased): header with one
// question, QTYPE A, QCLASS IN with the unicast-response bit. Fails with
// "mdns_unresolved" for an empty label or one longer than 63 bytes.
Result<std::vector<std::uint8_t>> build_mdns_query(std::string_view name);

// Reads a (possibly compressed) DNS name at `offset`, lower-cased, labels
// joined with '.'. On success `offset` is moved past the name. At most 63
// labels and pointers together, so pointer loops end.
std::optional<std::string> read_dns_name(std::span<const std::uint8_t> message, std::size_t& offset);

// The address of the first usable A record named `key` in one datagram, or
// none (not a response, malformed, no such record). Addresses outside the
// private, link-local and loopback ranges are skipped.
std::optional<Ipv4Address> read_mdns_answer(std::span<const std::uint8_t> datagram, std::string_view key);

// Sends one query and waits (blocking the calling thread) up to the settings'
// wait for an answer. Fails with "mdns_unresolved".
Result<Ipv4Address> query_mdns(std::string_view key, const MdnsSettings& settings);

// Cached answer for `key` while it is fresh, otherwise one query; a success
// is stored for kMdnsCacheLifetime, a failure is not stored.
Result<Ipv4Address> lookup_mdns(MdnsCache& cache, std::string_view key);

std::string ipv4_text(const Ipv4Address& a);

// An owned UDP socket descriptor, closed with the object.
class UdpSocket {
public:
    UdpSocket() = default;
    explicit UdpSocket(int fd) : fd_(fd) {}
    UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A UDP socket bound to 0.0.0.0:0, or the system's error text.
Result<UdpSocket> bind_mdns_socket();

}  // namespace vantrel::transport::lan
