// openclaw.json as anyone may have written it: a port and a token or
// nothing, never a crash; a token is never blank.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/local_brains.hpp"
#include "util/text.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = lan_realtime::read_openclaw_config_text(text);
    if (!config.config_found && (config.gateway_port || config.gateway_token)) __builtin_trap();
    if (config.gateway_token && util::trim_unicode(*config.gateway_token).size() != config.gateway_token->size())
        __builtin_trap();
    return 0;
}
