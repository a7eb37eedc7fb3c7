#pragma once
// Shared vocabulary of the audio codecs: PCM16 sample arrays, the clock clip
// type and the bounds every size from outside is checked against.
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

}  // namespace vantrel::media
