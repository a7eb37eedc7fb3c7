// Feeds bytes to the LAN server's head reader as a host on the network could
// send them: the end search, the head parser, and the per-request pieces
// that read its headers (origin, length, upgrade).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/lan_http.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto end = find_head_end(bytes);
    auto request = parse_lan_request_head(end ? bytes.substr(0, *end) : bytes);
    if (!request) return 0;
    if (request->path.size() > request->target.size()) __builtin_trap();
    (void)cors_block(lan_allow_origin(request->header("origin")));
    (void)parse_content_length(request->header("content-length"));
    (void)is_websocket_upgrade(request->header("upgrade"));
    if (auto key = request->header("sec-websocket-key")) (void)websocket_accept_value(*key);
    return 0;
}
