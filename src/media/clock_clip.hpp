#pragma once
// Preparing speech for the clock's small speaker and encoding it as a clip.
#include <cstdint>
#include <span>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::media {

// 1920 zero samples (120 ms at 16 kHz) between two non-empty parts.
inline constexpr std::size_t kJoinGapSamples = 1920;

// first + gap + second when both are non-empty; otherwise a copy of the
// non-empty one (or nothing).
Pcm16 join_pcm_with_gap(std::span<const std::int16_t> first, std::span<const std::int16_t> second);

// Parses a WAV, brings it to 16 kHz and, from 256 samples on, removes DC,
// levels it, soft-limits above 21200, fades in (128) and out (up to 192), then
// puts `prefix` (16 kHz samples, empty for none) in front with a gap and
// encodes. Errors: those of parse_wav and resample_pcm16_to_16k, unchanged.
Result<ClockAdpcmClip> wav_to_clock_adpcm(std::span<const std::uint8_t> wav,
                                          std::span<const std::int16_t> prefix = {});

// The level and fade steps alone, on samples already at 16 kHz; clips shorter
// than 256 samples come back unchanged.
Pcm16 prepare_speech_for_clock(std::span<const std::int16_t> samples);

}  // namespace vantrel::media
