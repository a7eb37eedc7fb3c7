#pragma once
// `clip_to_wav16k` for recordings too long to hold: the same bytes, made from
// a body read piece by piece and written piece by piece. A recording runs to
// hours, far past what the whole-buffer readers accept, so 16-bit PCM WAV and
// PELK bodies are streamed with no bound on their length; the rare other
// forms (an IMA ADPCM WAV, a clock clip) go through the whole-buffer function
// within kWholeConversionMaxBytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vantrel::recorder_notes {

// Reads exactly out.size() bytes at `offset`; writes all of `bytes` at `offset`.
using ReadAt = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> out)>;
using WriteAt = std::function<Status(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

inline constexpr std::size_t kStreamChunkBytes = 256 * 1024;
// A body that can only be converted whole is refused beyond this.
inline constexpr std::uint64_t kWholeConversionMaxBytes = std::uint64_t{64} << 20;

// Where a RIFF/WAVE file keeps its samples, read under `parse_wav`'s rules
// and with its texts ("Invalid RIFF/WAVE header", "WAV missing data chunk",
// the format, channel and rate refusals), but without its bound on the
// number of samples: the data chunk is only located, never loaded.
struct WavLayout {
    std::uint16_t format = 0;
    std::uint32_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 16;
    std::uint64_t data_offset = 0;
    std::uint64_t data_len = 0;
    bool pcm16() const { return format == 1 && bits == 16; }
    std::uint64_t frames() const { return pcm16() ? data_len / (2 * channels) : 0; }
};
Result<WavLayout> read_wav_layout(std::uint64_t size, const ReadAt& read);

// Mono samples of PCM16 frames (several channels averaged as `parse_wav` does).
void mix_pcm16_frames(std::span<const std::uint8_t> bytes, std::uint32_t channels, std::vector<std::int16_t>& out);

// `resample_pcm16_to_16k` fed in pieces: `total` input samples at `rate`
// (already checked to lie within the accepted rates) give the function's
// output samples, bit for bit, as soon as their inputs have arrived. Memory
// stays at a few input samples whatever the length.
class Resampler16k {
public:
    Resampler16k(std::uint32_t rate, std::uint64_t total);
    void push(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);
    // After the last input.
    void finish(std::vector<std::int16_t>& out);

private:
    void produce(bool all, std::vector<std::int16_t>& out);
    double window_value(std::uint64_t i) const;
    std::int16_t input(std::uint64_t j) const { return buf_[static_cast<std::size_t>(j - base_)]; }

    bool copy_ = false;
    bool up_ = false;
    std::uint64_t n_ = 0;
    std::uint64_t m_ = 0;
    double q_ = 1.0;
    double w_ = 1.25;
    std::vector<std::int16_t> buf_;
    std::uint64_t base_ = 0;  // input index of buf_[0]
    std::uint64_t have_ = 0;  // inputs received
    std::uint64_t next_ = 0;  // next output (window value) to make
    double y1_ = 0.0;         // the window values of outputs next_ - 2 and next_ - 1
    double y2_ = 0.0;
};

struct Wav16kWritten {
    std::uint64_t sample_count = 0;
    std::uint64_t bytes = 0;  // header included
};

// Converts the `size`-byte body behind `read` into a 16 kHz mono WAV behind
// `write` (the samples in order from byte 44, the header last), with exactly
// the bytes `clip_to_wav16k` gives for the same body. Errors: the decoders'
// texts, unchanged; those of `read` and `write` as they are.
Result<Wav16kWritten> stream_clip_to_wav16k(std::uint64_t size, const ReadAt& read, const WriteAt& write,
                                            std::size_t chunk_bytes = kStreamChunkBytes);

// The 44-byte header `write_wav_pcm16` puts before `sample_count` samples.
std::vector<std::uint8_t> wav16_header(std::uint32_t sample_rate, std::uint64_t sample_count);

}  // namespace vantrel::recorder_notes
