// The system voice listing comes from a tool's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech/voice_system.hpp"

// Parses the input as a voice listing, traps on too many voices or a blank field, then resolves
// two fixed requests against the list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto voices = vantrel::speech::parse_system_voice_listing(text);
    if (voices.size() > vantrel::speech::kMaxSystemVoices) __builtin_trap();
    // An empty list passes, so the resolver calls below must also cope with no voices.
    for (const auto& v : voices)
        if (v.name.empty() || v.locale.empty()) __builtin_trap();
    (void)vantrel::speech::resolve_builtin_voice("builtin:bright_female", "ja", voices);
    (void)vantrel::speech::resolve_builtin_voice("auto", "zh-CN", voices);
    return 0;
}
