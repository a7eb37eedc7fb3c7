// Host header values against the LAN server's rule: never a crash, and what
// passes is a name or literal the rule lets through whatever the case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lan_realtime/lan_http.hpp"
#include "util/text.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string host(reinterpret_cast<const char*>(data), size);
    static const std::vector<std::string> names = {"workbench", "workbench.local", "desk-clock.local"};
    const bool allowed = is_allowed_lan_host(host, names);
    // Case never changes the answer.
    if (allowed != is_allowed_lan_host(vantrel::util::ascii_lower(host), names)) __builtin_trap();
    // Fewer names never let more through.
    if (is_allowed_lan_host(host, {}) && !allowed) __builtin_trap();
    return 0;
}
