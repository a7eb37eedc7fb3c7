// Origin header values against the LAN server's allow-list: an echoed origin
// never carries a control character, so it cannot split the reply head.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lan_realtime/lan_http.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string origin(reinterpret_cast<const char*>(data), size);
    const AllowOrigin a = lan_allow_origin(origin);
    const std::string block = cors_block(a);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7f) __builtin_trap();
        if (c == '\n' && (i == 0 || block[i - 1] != '\r')) __builtin_trap();
    }
    if (a.kind == OriginKind::allowed && !is_allowed_origin(a.value)) __builtin_trap();
    return 0;
}
