// Texts for speech come from language models and coding agents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech/tts_text_cleanup.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t n = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto out = vantrel::speech::clean_text_for_speech(text, n);
    // Valid UTF-8 in gives valid UTF-8 out, on one line.
    if (vantrel::util::is_valid_utf8(text) && !vantrel::util::is_valid_utf8(out)) __builtin_trap();
    if (out.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
