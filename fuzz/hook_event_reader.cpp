// The hook event reader on arbitrary file bytes: an event or an error, never
// a crash; an event it read reads the same from its own object form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_hooks/hook_events.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = cli_hooks::read_hook_event_json(text);
    if (!read) return 0;
    const auto again = cli_hooks::read_hook_event_json(
        util::write_members<util::OrderedJson>(*read, cli_hooks::kHookTaskEventMembers).dump());
    if (!again || *again != *read) __builtin_trap();
    return 0;
}
