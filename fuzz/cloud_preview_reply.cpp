// The cloud's JSON answer to a voice preview.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech/voice_preview.hpp"

// Reads the input as the reply for one fixed preview text and traps if an accepted result has
// empty audio, voice, provider or preview text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = vantrel::speech::read_cloud_preview_json(text, "greeting");
    if (r && (r->audio.empty() || r->voice_used.empty() || r->provider_used.empty() || r->text_preview.empty()))
        __builtin_trap();
    return 0;
}
