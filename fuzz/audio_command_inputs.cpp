// A custom voice clip as the page sends it: (data URL) Base64 text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/commands/clip_uploads.hpp"

using namespace vantrel::app::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto clip = decode_custom_voice_payload(text)) {
        // Never more bytes than Base64 text.
        if (clip->size() > size) __builtin_trap();
    }
    return 0;
}
