#include "platform/neighbour_table.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel_netlink.hpp"
#include "util/ip_address.hpp"
#include "util/unique_fd.hpp"

namespace vantrel::platform {
namespace {

namespace ip = boost::asio::ip;

// A dump of a large table comes in many datagrams; this many at the most.
constexpr int kMaxDatagrams = 4096;
// The kernel fills a dump datagram up to 32 KiB when the reader's buffer is
// that large.
constexpr std::size_t kDatagramBytes = 32768;
// Entries whose link-layer address was learned or set: not INCOMPLETE,
// FAILED or NOARP.
constexpr std::uint16_t kResolved = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
constexpr unsigned kArpComplete = 0x2;  // ATF_COM

std::mutex g_mutex;
NeighbourTableSettings g_settings;

std::string mac_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The address's bytes as the neighbour table's NDA_DST holds them (an IPv6
// scope is not part of them).
std::vector<std::uint8_t> address_bytes(const ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return {b.begin(), b.end()};
    }
    const auto b = a.to_v6().to_bytes();
    return {b.begin(), b.end()};
}

// One RTM_NEWNEIGH: its MAC when it is a resolved entry for `wanted`.
std::optional<std::string> entry_for(const nlmsghdr* h, const std::vector<std::uint8_t>& wanted) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return std::nullopt;
    const auto* entry = reinterpret_cast<const ndmsg*>(NLMSG_DATA(h));
    if ((entry->ndm_state & kResolved) == 0) return std::nullopt;
    bool same = false;
    std::optional<std::string> mac;
    auto left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(a));
        const auto size = static_cast<std::size_t>(RTA_PAYLOAD(a));
        if (a->rta_type == NDA_DST) same = size == wanted.size() && std::memcmp(data, wanted.data(), size) == 0;
        else if (a->rta_type == NDA_LLADDR && size > 0) mac = mac_text({data, size});
    }
    return same ? mac : std::nullopt;
}

std::uint8_t family_of(const ip::address& a) { return static_cast<std::uint8_t>(a.is_v4() ? AF_INET : AF_INET6); }

// Every message of a dump's answer of type `type` to `take`, until its end;
// false when the answer failed or did not end.
template <class Take>
bool read_dump(int fd, std::vector<std::byte>& buffer, std::uint16_t type, Take take) {
    for (int datagram = 0; datagram < kMaxDatagrams; ++datagram) {
        const ssize_t n = receive_from_kernel(fd, buffer);
        if (n <= 0) return false;
        auto left = static_cast<unsigned int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            if (h->nlmsg_type == type) take(h);
        }
    }
    return false;
}

// The index of every interface: a few, where the neighbour table may hold
// any number of entries.
std::optional<std::vector<int>> interface_indexes(int fd, std::vector<std::byte>& buffer) {
    KernelRequest<ifinfomsg> request(RTM_GETLINK, NLM_F_DUMP);
    request.body.ifi_family = AF_UNSPEC;
    if (!send_to_kernel(fd, request)) return std::nullopt;
    std::vector<int> out;
    const bool done = read_dump(fd, buffer, RTM_NEWLINK, [&](const nlmsghdr* h) {
        if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
            out.push_back(reinterpret_cast<const ifinfomsg*>(NLMSG_DATA(h))->ifi_index);
    });
    if (!done) return std::nullopt;
    return out;
}

// One entry asked for: the address on one interface (RTM_GETNEIGH without
// NLM_F_DUMP, which the kernel answers from its hash table).
struct EntryQuery {
    ndmsg entry{};
    rtattr dst{};
    std::uint8_t address[16] = {};
};

// The entry answers come after the interface dump's sequence number.
constexpr std::uint32_t kFirstEntrySeq = 2;
// Datagrams read while waiting for one entry's answer (others are late
// answers to nothing we still wait for).
constexpr int kEntryReads = 8;

enum class EntryReply { answered, unsupported, failed };

// The resolved entry for the address on the interface, if any, added to
// `macs`. A kernel before 5.0 answers single entries with EOPNOTSUPP.
EntryReply ask_entry(int fd, std::vector<std::byte>& buffer, const ip::address& a,
                     const std::vector<std::uint8_t>& wanted, int interface, std::uint32_t seq,
                     std::vector<std::string>& macs) {
    KernelRequest<EntryQuery> request(RTM_GETNEIGH, 0);
    request.body.entry.ndm_family = family_of(a);
    request.body.entry.ndm_ifindex = interface;
    request.body.dst.rta_type = NDA_DST;
    request.body.dst.rta_len = static_cast<unsigned short>(RTA_LENGTH(wanted.size()));
    std::memcpy(request.body.address, wanted.data(), wanted.size());
    // Exactly the attribute's length: the kernel refuses trailing bytes.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg) + RTA_LENGTH(wanted.size()));
    request.header.nlmsg_seq = seq;
    if (!send_to_kernel(fd, std::as_bytes(std::span(&request, 1)).first(request.header.nlmsg_len)))
        return EntryReply::failed;
    for (int read = 0; read < kEntryReads; ++read) {
        const ssize_t n = receive_from_kernel(fd, buffer);
        if (n <= 0) return EntryReply::failed;
        auto left = static_cast<unsigned int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EntryReply::failed;
                const int error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                // No entry there, or the interface went away meanwhile.
                if (error == ENOENT || error == ENODEV) return EntryReply::answered;
                if (error == EOPNOTSUPP || error == EINVAL) return EntryReply::unsupported;
                return EntryReply::failed;
            }
            if (h->nlmsg_type == RTM_NEWNEIGH) {
                if (auto mac = entry_for(h, wanted)) macs.push_back(std::move(*mac));
                return EntryReply::answered;
            }
        }
    }
    return EntryReply::failed;
}

}  // namespace

NeighbourTableSettings neighbour_table_settings() {
    std::lock_guard lock(g_mutex);
    return g_settings;
}

void set_neighbour_table_settings(NeighbourTableSettings settings) {
    std::lock_guard lock(g_mutex);
    g_settings = std::move(settings);
}

NeighbourAnswer neighbour_link_addresses_by_netlink(const ip::address& address) {
    const ip::address a = util::unmapped_address(address);
    const util::UniqueFd fd(open_kernel_netlink(NETLINK_ROUTE));
    if (fd.get() < 0) return {};
    std::vector<std::byte> buffer(kDatagramBytes);
    const auto interfaces = interface_indexes(fd.get(), buffer);
    if (!interfaces) return {};
    const auto wanted = address_bytes(a);
    NeighbourAnswer answer;
    std::uint32_t seq = kFirstEntrySeq;
    for (const int index : *interfaces) {
        switch (ask_entry(fd.get(), buffer, a, wanted, index, seq++, answer.link_addresses)) {
            case EntryReply::answered: break;
            case EntryReply::unsupported: return neighbour_link_addresses_by_netlink_dump(a);
            case EntryReply::failed: return {};
        }
    }
    answer.usable = true;
    return answer;
}

NeighbourAnswer neighbour_link_addresses_by_netlink_dump(const ip::address& address) {
    const ip::address a = util::unmapped_address(address);
    const util::UniqueFd fd(open_kernel_netlink(NETLINK_ROUTE));
    if (fd.get() < 0) return {};
    KernelRequest<ndmsg> request(RTM_GETNEIGH, NLM_F_DUMP);
    request.body.ndm_family = family_of(a);
    if (!send_to_kernel(fd.get(), request)) return {};
    const auto wanted = address_bytes(a);
    NeighbourAnswer answer;
    std::vector<std::byte> buffer(kDatagramBytes);
    answer.usable = read_dump(fd.get(), buffer, RTM_NEWNEIGH, [&](const nlmsghdr* h) {
        if (auto mac = entry_for(h, wanted)) answer.link_addresses.push_back(std::move(*mac));
    });
    if (!answer.usable) answer.link_addresses.clear();
    return answer;
}

std::vector<std::string> neighbour_link_addresses_by_proc_arp(const ip::address& address,
                                                              const std::filesystem::path& arp) {
    const ip::address a = util::unmapped_address(address);
    std::vector<std::string> out;
    if (!a.is_v4()) return out;
    std::ifstream in(arp);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string at, type, flags, mac;
        if (!(fields >> at >> type >> flags >> mac)) continue;
        boost::system::error_code ec;
        const auto entry = ip::make_address_v4(at, ec);
        if (ec || entry != a.to_v4()) continue;
        try {
            if ((std::stoul(flags, nullptr, 16) & kArpComplete) == 0) continue;
        } catch (...) {
            continue;
        }
        out.push_back(mac);
    }
    return out;
}

std::vector<std::string> neighbour_link_addresses(const ip::address& address) {
    if (auto lookup = neighbour_table_settings().lookup) return lookup(address);
    if (auto answer = neighbour_link_addresses_by_netlink(address); answer.usable) return answer.link_addresses;
    return neighbour_link_addresses_by_proc_arp(address);
}

}  // namespace vantrel::platform
