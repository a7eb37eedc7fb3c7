// The strict JSON reader on arbitrary bytes: it must give a value or an error,
// never crash, and a value it accepts must survive a dump and re-read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vantrel::util::parse_json_strict(text);
    if (!parsed) return 0;
    const std::string dumped = vantrel::util::dump_json(*parsed);
    auto again = vantrel::util::parse_json_strict(dumped);
    if (!again) __builtin_trap();
    (void)vantrel::util::describe_json_value(*parsed);
    return 0;
}
