// Feeds datagrams to the mDNS answer reader and the DNS name reader, as a
// responder on the local network could send them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/lan/mdns.hpp"

using namespace vantrel::transport::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> datagram(data, size);
    (void)read_mdns_answer(datagram, "orb-4.local");
    (void)read_mdns_answer(datagram, "a.local");
    // Names at every offset of a short prefix, pointers included.
    for (std::size_t at = 0; at < size && at < 64; ++at) {
        std::size_t offset = at;
        if (read_dns_name(datagram, offset) && offset > size) __builtin_trap();
    }
    return 0;
}
