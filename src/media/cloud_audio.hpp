#pragma once
// Cloud audio replies (speech, studio, agent audio) to the clock's WAV form.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::media {

// 16 kHz mono 16-bit PCM WAV of a cloud audio body. A body that starts as
// RIFF/WAVE, or whose content type mentions "wav", is read as WAV (errors:
// the WAV reader's texts). Anything else (MP3 unless the cloud says Ogg) is
// decoded with libsndfile from memory; errors: "libsndfile failed converting
// cloud TTS audio ({content type}): {cause}", and refusals of channel counts,
// rates and lengths past the WAV reader's bounds, before allocation.
Result<std::vector<std::uint8_t>> transcode_cloud_audio_to_wav(std::span<const std::uint8_t> bytes,
                                                               std::string_view content_type);

}  // namespace vantrel::media
