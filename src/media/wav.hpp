#pragma once
// RIFF/WAVE reading (16-bit PCM, mono IMA ADPCM) and 16-bit mono writing.
#include <cstdint>
#include <span>
#include <vector>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::media {

struct WavAudio {
    std::uint32_t sample_rate = 0;  // as the format chunk states it
    Pcm16 samples;                  // mono; multi-channel PCM is averaged
    bool operator==(const WavAudio&) const = default;
};

// Reads a WAV file. 16-bit PCM with any channel count up to kMaxWavChannels is
// mixed down to mono; format 17 (IMA ADPCM) must be mono and is decoded block
// by block. Chunk sizes running past the end are cut, not refused.
// Errors: "Invalid RIFF/WAVE header", "WAV missing data chunk",
// "Unsupported WAV format={} channels={} bits={}", and refusals of rates
// outside kMinSampleRate..kMaxSampleRate, more than kMaxWavChannels channels or
// more than kMaxWavSamples samples, all before any allocation.
Result<WavAudio> parse_wav(std::span<const std::uint8_t> bytes);

// A 44-byte header (PCM, mono, 16 bits) followed by the samples.
std::vector<std::uint8_t> write_wav_pcm16(std::uint32_t sample_rate,
                                          std::span<const std::int16_t> samples);

}  // namespace vantrel::media
