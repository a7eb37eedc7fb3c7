/*
 * Resolves a ".local" name by sending one DNS question over UDP and reading the datagrams that
 * come back. A lookup first tries the cache, then builds the query, sends it from a fresh socket
 * and listens until a deadline. Datagrams are parsed with bounds checks before reads, and one that
 * does not yield a usable address is ignored while listening goes on. The cache mutex is released
 * during the network wait, and keys must be lower-case because names read from replies are
 * lower-cased before comparison.
 */
#include "transport/lan/mdns.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/lan/lan_address.hpp"
#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

constexpr std::size_t kMaxNameSteps = 63;
constexpr std::size_t kMaxDatagram = 1500;

// Big-endian read without a bounds check: callers make sure that at + 1 lies inside the message.
std::uint16_t be16(std::span<const std::uint8_t> m, std::size_t at) {
    return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

}  // namespace

std::string ipv4_text(const Ipv4Address& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without the self-check, assigning a socket to itself would close the descriptor it is meant
    // to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Leaves -1 in the source, so its destructor does not close the descriptor a second time.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<UdpSocket> bind_mdns_socket() {
    UdpSocket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return make_error(std::strerror(errno));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free port for the replies.
    any.sin_port = 0;
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return make_error(std::strerror(errno));
    return sock;
}

Result<std::vector<std::uint8_t>> build_mdns_query(std::string_view name) {
    std::vector<std::uint8_t> out;
    // Exact size: 12 header bytes, the name with its dots turned into length bytes, one more
    // length byte, the end zero and 4 bytes of type and class. "clock.local" (11) gives 29.
    out.reserve(12 + name.size() + 6);
    put16(out, 0);  // id
    put16(out, 0);  // flags
    put16(out, 1);  // questions
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::size_t start = 0;
    while (true) {
        std::size_t dot = name.find('.', start);
        std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // 63 is the largest length that leaves the top two bits clear, which DNS uses to mark
        // pointers. A trailing dot gives an empty label and fails here too.
        if (label.empty() || label.size() > 63) return make_error("mdns_unresolved");
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    out.push_back(0);
    put16(out, 1);       // QTYPE A
    put16(out, 0x8001);  // QCLASS IN, unicast response wanted
    return out;
}

// Follows pointers with `pos` and leaves `offset` untouched on failure.
std::optional<std::string> read_dns_name(std::span<const std::uint8_t> m, std::size_t& offset) {
    const std::size_t n = m.size();
    std::size_t pos = offset;
    std::optional<std::size_t> after_first_pointer;
    std::string name;
    std::size_t steps = 0;
    while (true) {
        if (pos >= n) return std::nullopt;
        std::uint8_t c = m[pos];
        if (c == 0) {
            ++pos;
            break;
        }
        if (++steps > kMaxNameSteps) return std::nullopt;
        // Both top bits set mark a two-byte pointer whose other 14 bits are an offset from the
        // message start: 0xC0 0x0C points to 12, just past the header.
        if (c >= 192) {
            if (pos + 1 >= n) return std::nullopt;
            std::size_t target = static_cast<std::size_t>(c & 0x3f) << 8 | m[pos + 1];
            if (target >= n) return std::nullopt;
            // Only the first pointer counts: the record goes on right after it, however many jumps
            // follow.
            if (!after_first_pointer) after_first_pointer = pos + 2;
            pos = target;
            continue;
        }
        // A label of c bytes, followed by at least one more byte.
        if (pos + 1 + c >= n) return std::nullopt;
        std::string_view bytes(reinterpret_cast<const char*>(m.data() + pos + 1), c);
        if (!name.empty()) name += '.';
        name += util::utf8_lossy(bytes);
        pos += 1 + c;
    }
    offset = after_first_pointer.value_or(pos);
    return util::ascii_lower(name);
}

std::optional<Ipv4Address> read_mdns_answer(std::span<const std::uint8_t> d, std::string_view key) {
    // The top bit of byte 2 marks a response, so plain queries are dropped.
    if (d.size() < 12 || (d[2] & 0x80) == 0) return std::nullopt;
    const std::size_t questions = be16(d, 4);
    // Answer, authority and additional records share one layout, so their counts are added and
    // they are read in one loop.
    const std::size_t records = static_cast<std::size_t>(be16(d, 6)) + be16(d, 8) + be16(d, 10);
    std::size_t off = 12;
    for (std::size_t i = 0; i < questions; ++i) {
        if (!read_dns_name(d, off)) return std::nullopt;
        // Skips the question's type and class, two bytes each.
        off += 4;
        if (off > d.size()) return std::nullopt;
    }
    const LanAddressPolicy lan_or_loopback{.allow_loopback = true};
    for (std::size_t i = 0; i < records; ++i) {
        auto name = read_dns_name(d, off);
        // The ten bytes after the name are type (2), class (2), time to live (4) and data length
        // (2), which is why the length is read at off + 8.
        if (!name || off + 10 > d.size()) return std::nullopt;
        const std::uint16_t type = be16(d, off);
        const std::size_t len = be16(d, off + 8);
        off += 10;
        if (off + len > d.size()) return std::nullopt;
        if (type == 1 && len == 4 && *name == key) {
            Ipv4Address a{d[off], d[off + 1], d[off + 2], d[off + 3]};
            // Only an address on the clock's own network may become a target.
            if (is_lan_ip_literal(ipv4_text(a), lan_or_loopback)) return a;
        }
        // Moves on by the stated length, so records of other types or names are stepped over
        // unread.
        off += len;
    }
    return std::nullopt;
}

Result<Ipv4Address> query_mdns(std::string_view key, const MdnsSettings& settings) {
    const Error unresolved("mdns_unresolved");
    auto query = build_mdns_query(key);
    if (!query) return unresolved;

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(settings.destination_port);
    if (inet_pton(AF_INET, settings.destination_address.c_str(), &dest.sin_addr) != 1) return unresolved;

    auto bound = bind_mdns_socket();
    if (!bound) return unresolved;
    const UdpSocket& sock = *bound;
    timeval tv{};
    tv.tv_sec = settings.receive_timeout.count() / 1000;
    // 35 ms splits into 0 s and 35000 µs; tv_usec must stay below one million.
    tv.tv_usec = static_cast<suseconds_t>(settings.receive_timeout.count() % 1000 * 1000);
    (void)::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    if (::sendto(sock.fd(), query->data(), query->size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0)
        return unresolved;
    // The deadline is tested only between receives, so with the default settings the wait can run
    // past 120 ms by up to about one 35 ms receive time-out.
    const auto deadline = std::chrono::steady_clock::now() + settings.wait;
    std::vector<std::uint8_t> buf(kMaxDatagram);
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t got = ::recvfrom(sock.fd(), buf.data(), buf.size(), 0, nullptr, nullptr);
        if (got <= 0) continue;  // time-out or error: check the deadline again
        // Unrelated or malformed datagrams give no answer and do not end the wait.
        auto answer = read_mdns_answer(std::span(buf.data(), static_cast<std::size_t>(got)), key);
        if (answer) return *answer;
    }
    return unresolved;
}

Result<Ipv4Address> lookup_mdns(MdnsCache& cache, std::string_view key) {
    const std::string k(key);
    MdnsSettings settings;
    {
        // Settings are copied under this lock so the query can run without it. Two threads missing
        // the same name may therefore both send a query, and the later result overwrites the
        // earlier.
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(k);
        if (it != cache.entries.end() && cache.now() < it->second.expires) return it->second.address;
        settings = cache.settings;
    }
    auto answer = query_mdns(k, settings);
    if (!answer) return answer;
    std::lock_guard lock(cache.mutex);
    // The clock is read after the query, so the 15 seconds count from the answer and not from the
    // request.
    cache.entries[k] = MdnsCacheEntry{*answer, cache.now() + kMdnsCacheLifetime};
    return answer;
}

}  // namespace vantrel::transport::lan
