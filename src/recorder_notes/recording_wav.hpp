#pragma once
// The clock's recordings as WAV files: a WAV passes as it is, the clock's own
// "PELK" format (a 32-byte header, then mono IMA ADPCM in 256-byte blocks) is
// decoded to 16-bit PCM. The same conversion runs on a whole buffer or piece
// by piece on a download, with the same bytes as the result.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "media/pcm.hpp"
#include "util/result.hpp"

namespace vantrel::recorder_notes {

inline constexpr std::string_view kInvalidRecordingHeader = "Invalid PELK/WAV recording header";
inline constexpr std::size_t kPelkHeaderBytes = 32;
inline constexpr std::size_t kPelkBlockBytes = 256;
inline constexpr std::size_t kWavHeaderBytes = 44;
// Rates at or below this read as this.
inline constexpr std::uint32_t kPelkMinRate = 8000;

// Converts a recording fed in pieces of any size. For a WAV the output is
// the input; for a PELK recording it starts with 44 placeholder bytes that
// `wav_header()` replaces once `finish()` has run.
class RecordingWavConverter {
public:
    // Errors: "Invalid PELK/WAV recording header" (and nothing more is taken).
    Status feed(std::span<const std::uint8_t> data);
    // After the last piece; a recording too short for its header fails.
    Status finish();

    // Bytes ready to be written; the caller takes them and clears the vector.
    std::vector<std::uint8_t>& output() { return out_; }
    // The final WAV header of a decoded recording (none for a WAV passed on).
    std::optional<std::array<std::uint8_t, kWavHeaderBytes>> wav_header() const;
    std::uint32_t sample_rate() const { return rate_; }
    std::uint64_t samples() const { return emitted_; }

private:
    enum class Kind { undecided, wav, pelk, failed };
    Status decide();
    void decode_block(std::span<const std::uint8_t> block);
    void emit(std::int32_t sample);

    Kind kind_ = Kind::undecided;
    std::vector<std::uint8_t> head_;   // bytes before the kind is known
    std::vector<std::uint8_t> block_;  // the PELK block being filled
    std::vector<std::uint8_t> out_;
    std::uint32_t rate_ = 0;
    std::uint32_t wanted_ = 0;  // header sample count, 0: all
    std::uint64_t emitted_ = 0;
};

// The whole conversion at once. Error: "Invalid PELK/WAV recording header".
Result<std::vector<std::uint8_t>> wrap_pcm_as_wav(std::span<const std::uint8_t> data);

// A PELK recording's samples at its own rate.
struct PelkAudio {
    std::uint32_t sample_rate = 0;
    media::Pcm16 samples;
};
Result<PelkAudio> decode_pelk_recording(std::span<const std::uint8_t> data);

struct ClipWav16k {
    std::vector<std::uint8_t> wav_bytes;
    std::uint32_t sample_rate = media::kClockSampleRate;
    std::uint64_t sample_count = 0;
};

// Clock audio of any kind as a 16 kHz mono WAV: a PELK recording (decoded and
// resampled), a RIFF/WAVE file (resampled), else a clock IMA-ADPCM clip.
// Errors: those of the decoders, unchanged.
Result<ClipWav16k> clip_to_wav16k(std::span<const std::uint8_t> payload);

}  // namespace vantrel::recorder_notes
