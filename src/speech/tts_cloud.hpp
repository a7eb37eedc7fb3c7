#pragma once
// Speech from the maker's cloud text-to-speech endpoint, brought to the
// clock's 16 kHz mono WAV.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct CloudTtsSpeech {
    std::optional<std::int64_t> credits_remaining;  // "x-credits-remaining"
    std::vector<std::uint8_t> wav;                  // 16 kHz mono PCM16
    std::string engine;                             // "vantrel_cloud:<voice> (<language>)"
    std::string provider;                           // "x-provider", or empty
};

// Total time of one cloud speech request, and the largest audio reply read.
inline constexpr std::int64_t kCloudTtsTimeoutMs = 25'000;
inline constexpr std::size_t kCloudTtsMaxBodyBytes = 32u << 20;

// Blocking; changes no state. `text` is already trimmed; `language` replaces
// the language told from the text when given. Errors: the sign-in, 401 and
// 402 texts of cloud_credit_error_text, "HTTP client error: {}", "Vantrel
// Cloud TTS request failed: {}", "Vantrel Cloud TTS failed ({})", "Failed
// reading cloud TTS audio: {}", "Vantrel Cloud TTS returned empty audio",
// and the converter's texts.
Result<CloudTtsSpeech> synthesize_with_cloud_tts(std::string_view text, const settings::DesktopSettings& settings,
                                                 std::optional<std::string_view> language);

}  // namespace vantrel::speech
