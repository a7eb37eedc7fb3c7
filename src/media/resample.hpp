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
