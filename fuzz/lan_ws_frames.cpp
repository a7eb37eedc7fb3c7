// Feeds bytes to the LAN voice session's frame reader as a device on the
// network could send them, in two pieces split where the first byte says, so
// heads and payloads are cut at every place.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lan_realtime/lan_ws.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = data[0] % (bytes.size() + 1);
    LanWsFrameReader reader;
    std::vector<LanWsIncoming> out;
    if (reader.feed(bytes.substr(0, cut), out)) (void)reader.feed(bytes.substr(cut), out);
    std::size_t total = 0;
    for (const auto& m : out) {
        if (m.payload.size() > kLanWsMaxPayload) __builtin_trap();
        total += m.payload.size();
        if (m.kind == LanWsIncoming::Kind::close && lan_ws_close_status(m.payload).size() != 2) __builtin_trap();
    }
    if (total > bytes.size()) __builtin_trap();  // nothing made up
    return 0;
}
