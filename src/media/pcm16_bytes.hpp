#pragma once
// PCM16 as little-endian bytes, the form audio takes on the wire.
#include <cstdint>
#include <span>
#include <string>

#include "media/pcm.hpp"

namespace vantrel::media {

// Two bytes a sample, little-endian; a trailing odd byte is ignored.
Pcm16 pcm16_bytes_to_samples(std::span<const std::uint8_t> bytes);
// The reverse: two little-endian bytes a sample.
std::string pcm16_samples_to_bytes(std::span<const std::int16_t> samples);

}  // namespace vantrel::media
