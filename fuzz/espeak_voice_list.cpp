// espeak-ng's voice list and the say-format listing made from it come from a
// tool's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/speech_synthesizer.hpp"
#include "speech_helper/say_voices.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto voices = vantrel::platform::parse_espeak_voices(text);
    auto listing = vantrel::platform::render_say_voice_listing(voices);
    auto parsed = vantrel::speech_helper::parse_say_voices(listing);
    if (parsed.size() < voices.size()) __builtin_trap();  // every voice renders as a readable line
    (void)vantrel::speech_helper::parse_say_voices(text);
    for (const auto& v : voices) (void)vantrel::platform::say_locale_for_espeak_language(v.language);
    return 0;
}
