// What the OpenClaw command-line agent printed: a reply that is trimmed and
// not empty, or the empty-output error; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/local_brains.hpp"
#include "util/text.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = lan_realtime::read_openclaw_cli_output(text);
    if (!reply) {
        if (reply.error().text() != "openclaw CLI returned empty output") __builtin_trap();
        return 0;
    }
    if (reply->empty()) __builtin_trap();
    return 0;
}
