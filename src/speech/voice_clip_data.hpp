#pragma once
// The embedded built-in clips, indexed as the generator lays them out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::speech {

// Clock languages and built-in voice ids in the order of the clip table.
inline constexpr std::array<std::string_view, 8> kClipLanguages = {"en", "de", "fr", "es", "ko", "ja", "zh-TW", "zh-CN"};
inline constexpr std::array<std::string_view, 4> kClipVoices = {"builtin:warm_female", "builtin:deep_male",
                                                                "builtin:bright_female", "builtin:clear_male"};

// The clip of kClipLanguages[language] spoken by kClipVoices[voice].
std::span<const std::uint8_t> embedded_voice_clip(std::size_t language, std::size_t voice);

}  // namespace vantrel::speech
