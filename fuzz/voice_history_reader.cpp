// The voice history reader on arbitrary file text: a list or an error, never
// a crash; a list the file can hold whole re-reads from its own file and
// compact forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/voice_history.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = state::read_voice_history_json(text);
    if (!read || read->size() > state::kVoiceHistoryLimit) return 0;
    auto from_file = state::read_voice_history_json(state::voice_history_file_text(*read));
    if (!from_file || *from_file != *read) __builtin_trap();
    auto from_compact = state::read_voice_history_json(state::voice_history_to_json(*read));
    if (!from_compact || *from_compact != *read) __builtin_trap();
    return 0;
}
