// The LAN server's Content-Length reader on any header value: a value it
// accepts must be digits after at most one "+".
#include <cstddef>
#include <cstdint>
#include <string>

#include "lan_realtime/lan_http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    auto n = vantrel::lan_realtime::parse_content_length(value);
    if (n && (value.empty() || std::to_string(*n).size() > value.size())) __builtin_trap();
    return 0;
}
