// clock_tools.json as it may be found on disk: any text gives a set (never a
// failure), and the file text written for that set reads back as the same set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder_notes/clock_tools.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto ids = recorder_notes::read_clock_tools_text(std::string_view(reinterpret_cast<const char*>(data), size));
    auto text = recorder_notes::clock_tools_file_text(ids);
    if (!text) return 0;
    if (recorder_notes::read_clock_tools_text(*text) != ids) __builtin_trap();
    const auto rows = recorder_notes::clock_tool_catalog(ids);
    if (rows.size() != 8) __builtin_trap();
    return 0;
}
