#pragma once
// Shared vocabulary of the audio codecs: PCM16 sample arrays, the clock clip
// type and the bounds every size from outside is checked against.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace vantrel::media {

// Signed 16-bit mono samples, at 16000 Hz unless a rate travels with them.
using Pcm16 = std::vector<std::int16_t>;

// The clock's 16 kHz mono IMA-ADPCM clip: a 4-byte header (predictor i16 LE,
// step index, reserved 0) followed by two 4-bit codes per byte, low nibble first.
using ClockAdpcmClip = std::vector<std::uint8_t>;

// The clock plays 16 kHz only; everything is brought to this rate.
inline constexpr std::uint32_t kClockSampleRate = 16000;

// Sample rates we accept from files. A header claiming 1 Hz or 4 GHz is a
// broken or hostile file, not audio worth resampling.
inline constexpr std::uint32_t kMinSampleRate = 4000;
inline constexpr std::uint32_t kMaxSampleRate = 192000;

// Upper bound on the samples one parsed file may yield (about 17 minutes at
// 16 kHz, 32 MiB of PCM16); clips for the clock are seconds long.
inline constexpr std::uint64_t kMaxWavSamples = std::uint64_t{1} << 24;

// Upper bound on the output of one resampling run.
inline constexpr std::uint64_t kMaxResampledSamples = std::uint64_t{1} << 25;

// Most channels a PCM WAV may interleave.
inline constexpr std::uint32_t kMaxWavChannels = 8;

// std::round (halves away from zero) followed by a clamp to [lo, hi], bit for
// bit, for |v| < 2^30 (every caller's values stay within a few times the PCM
// range), without a libm call or a branch, so loops over it vectorise.
// k = trunc(2v) is exact and round(v) = k / 2 + k % 2 with C++'s truncating
// division; rounding commutes with a clamp to integer bounds, so the clamp
// works on the integer.
inline std::int16_t round_to_pcm16(double v, std::int32_t lo = -32768, std::int32_t hi = 32767) {
    const auto twice = static_cast<std::int32_t>(v + v);
    return static_cast<std::int16_t>(std::clamp(twice / 2 + twice % 2, lo, hi));
}

}  // namespace vantrel::media
