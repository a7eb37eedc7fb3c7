#pragma once
// The clip path as it was first written: plain loops, libm rounding, one
// push_back per sample, a branching coder. The fast code in src/media must
// give exactly these bytes; tests compare the two on many inputs.
#include <cstdint>
#include <span>
#include <vector>

#include "media/pcm.hpp"

namespace vantrel::media::reference {

// Samples of a mono or multi-channel 16-bit PCM WAV (header already checked).
Pcm16 pcm16_frames(std::span<const std::uint8_t> data, std::uint32_t channels);

// The resampler's arithmetic for a supported rate and at least 2 samples.
Pcm16 resample_to_16k(std::uint32_t source_rate, std::span<const std::int16_t> samples);

Pcm16 prepare_speech_for_clock(std::span<const std::int16_t> samples);

ClockAdpcmClip encode_ima_adpcm(std::span<const std::int16_t> samples);

// A clip of at least 4 bytes.
Pcm16 decode_ima_adpcm(std::span<const std::uint8_t> clip);

// Speech-like test audio with noise and stretches driven into full scale, the
// same for the same seed.
Pcm16 test_audio(std::size_t n, std::uint32_t rate, std::uint32_t seed);

// FNV-1a, 64 bits: short fingerprints for golden outputs.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes);

}  // namespace vantrel::media::reference
