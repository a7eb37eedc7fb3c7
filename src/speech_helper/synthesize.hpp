#pragma once
// `synthesize` and `voices`: a text spoken into a 16 kHz mono 16-bit WAV
// file, and the list of installed voices.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech_helper/speech_json_result.hpp"

namespace vantrel::speech_helper {

inline constexpr std::int64_t kDefaultSpeechRate = 185;
inline constexpr std::int64_t kMinSpeechRate = 90;
inline constexpr std::int64_t kMaxSpeechRate = 320;

// A decimal integer (optional "+" or "-", digits only, within 64 bits), or
// 185 for anything else, a missing entry included. Not clamped.
std::int64_t parse_rate_argument(std::optional<std::string_view> entry);

// Arguments: text, output WAV path, [voice=auto], [rate=185], [locale hint].
SpeechJsonResult run_synthesize(const std::vector<std::string>& args);
SpeechJsonResult run_voices();

}  // namespace vantrel::speech_helper
