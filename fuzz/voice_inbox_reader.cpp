// The voice inbox reader on arbitrary file text: an inbox or an error, never
// a crash; an inbox it read re-reads the same from its own file form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/voice_inbox.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = lan_realtime::read_voice_inbox_json(text);
    if (!read) return 0;
    auto again = lan_realtime::read_voice_inbox_json(lan_realtime::voice_inbox_file_text(*read));
    if (!again || *again != *read) __builtin_trap();
    return 0;
}
