#pragma once
// Bringing PCM16 to the clock's 16 kHz.
#include <cstdint>
#include <span>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::media {

// Linear interpolation upwards, a triangular window plus a light 3-tap smoothing
// downwards. Rate 16000 or 0, or fewer than 2 samples, give a copy. Other rates
// outside kMinSampleRate..kMaxSampleRate, or an output beyond
// kMaxResampledSamples, are refused before anything is allocated.
Result<Pcm16> resample_pcm16_to_16k(std::uint32_t source_rate, std::span<const std::int16_t> samples);

}  // namespace vantrel::media

namespace vantrel::media {

// 16 kHz to 24 kHz by linear interpolation in integers: floor(3n/2) samples,
// sample k from i = floor(2k/3), r = 2k - 3i as (x[i](3-r) + x[j]r) / 3 with
// j = i + 1 (i itself at the end), truncated toward zero.
Pcm16 resample_16k_to_24k(std::span<const std::int16_t> samples);

}  // namespace vantrel::media
