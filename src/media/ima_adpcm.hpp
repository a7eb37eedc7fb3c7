#pragma once
// IMA (DVI) ADPCM in the clock's clip format, and the cutting of long clips
// into pieces the clock accepts in one delivery.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::media {

// Encodes 16 kHz samples. n samples give 4 + ceil(n / 2) bytes; the first
// sample seeds the predictor and is coded once more as the first code, and an
// odd count codes the last sample twice. No samples give 4 zero bytes.
ClockAdpcmClip encode_ima_adpcm(std::span<const std::int16_t> samples);

// Decodes a clip of L bytes into 2 * (L - 4) samples. The header only seeds the
// decoder; a step index above 88 counts as 88 and the reserved byte is ignored.
// Error: "IMA-ADPCM buffer too short: {L} bytes (need >= 4)".
Result<Pcm16> decode_ima_adpcm(std::span<const std::uint8_t> clip);

// Largest clip the clock takes in one delivery: header plus 262140 code bytes.
inline constexpr std::size_t kMaxClockClipBytes = 262144;

// Cuts a clip into balanced pieces of at most kMaxClockClipBytes, each with a
// header carrying the decoder state where the previous piece ended, so that
// decoding the pieces one after another gives the samples of the whole clip.
// A clip that already fits comes back as the only piece, unchanged. A long clip
// that starts with "PELK" (a container, not a raw clip) is refused with
// "Expected raw IMA-ADPCM with a nonempty payload".
Result<std::vector<ClockAdpcmClip>> split_clock_adpcm_clip(std::span<const std::uint8_t> clip);

}  // namespace vantrel::media
