#pragma once
// The one entry that turns a text into 16 kHz mono speech: the engine chosen
// by the settings' `tts_mode` (the maker's cloud, an OpenAI-compatible speech
// endpoint, or the system voices through pelk-speech), the fallback from the
// cloud to the local voice, and the engine labels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct SynthesizedSpeech {
    std::optional<std::int64_t> credits_remaining;  // cloud results only
    std::vector<std::uint8_t> wav;                  // RIFF/WAVE, PCM16, mono, 16 kHz
    std::string engine;                             // "macos:<voice>", "openai:<voice>", ...
    bool local_fallback = false;                    // a cloud voice failed and the local one spoke
};

// Total time of one OpenAI-compatible speech request, and the largest reply
// read (minutes of 24 kHz speech).
inline constexpr std::int64_t kOpenAiTtsTimeoutMs = 20'000;
inline constexpr std::size_t kOpenAiTtsMaxBodyBytes = 64u << 20;

// Blocking (run it on the pool); changes no state. The text is trimmed;
// empty gives "TTS text is empty". `tts_mode` "vantrel_cloud" speaks through
// the cloud, falling back once to pelk-speech when `cloud_fallback_to_local`
// is set; "openai" with a key through the OpenAI-compatible endpoint;
// anything else through pelk-speech. Errors: the engines' texts.
Result<SynthesizedSpeech> synthesize_speech_wav(std::string_view text, const settings::DesktopSettings& settings);

// The OpenAI-compatible route alone (`tts_mode` "openai" with a key).
// Errors: "HTTP client error: {}", "OpenAI TTS request failed: {}",
// "OpenAI TTS HTTP {status} {reason}: {body}", "Failed reading TTS body: {}",
// and the WAV reader's texts.
Result<SynthesizedSpeech> synthesize_with_openai_tts(std::string_view text, const settings::DesktopSettings& settings);

}  // namespace vantrel::speech
