/*
 * Brings a cloud audio body to a 16 kHz mono WAV along one of two paths. Bodies that look like or
 * are labelled as WAV go to the WAV parser, the rest to libsndfile, which pulls the bytes through
 * callbacks sharing one in-memory cursor. Both paths yield mono samples with their rate and meet
 * in the same resample-and-write step. Errors travel back as results, those of the libsndfile path
 * with a common prefix naming the content type.
 */
#include "media/cloud_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "media/resample.hpp"
#include "media/sndfile_api.hpp"
#include "media/wav.hpp"
#include "util/text.hpp"

namespace vantrel::media {
namespace {

namespace codec = media;

// libsndfile reads the body straight from memory through these callbacks.
struct MemoryFile {
    // Borrowed, not copied: the caller's body has to outlive the decoder handle. Seek and read
    // keep pos within 0..bytes.size().
    std::span<const std::uint8_t> bytes;
    sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// Landing exactly on the end is allowed; beyond it or before 0 returns -1 and leaves the cursor
// alone. With 100 bytes, SEEK_END and -10 gives 90, while +1 is refused.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? size : 0;
    sf_count_t next = base + offset;
    if (next < 0 || next > size) return -1;
    f->pos = next;
    return f->pos;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    if (count <= 0 || f->pos >= size) return 0;
    // Reads near the end come back short: at position 90 of 100, a request for 16 bytes yields 10
    // and the next one 0.
    const sf_count_t n = std::min(count, size - f->pos);
    std::memcpy(ptr, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// Closes through the same function table that opened the handle. unique_ptr skips the deleter for
// null, so a failed open closes nothing.
struct SndfileCloser {
    const SndfileApi* sf;
    void operator()(SNDFILE* f) const { sf->close(f); }
};

// The size test comes first to keep both comparisons in bounds. Bytes 4 to 7, the RIFF size, are
// not looked at.
bool is_riff_wave(std::span<const std::uint8_t> b) {
    return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0;
}

Result<std::vector<std::uint8_t>> to_16k_wav(std::uint32_t rate, std::span<const std::int16_t> samples) {
    VANTREL_TRY(codec::Pcm16 at16k, codec::resample_pcm16_to_16k(rate, samples));
    return codec::write_wav_pcm16(codec::kClockSampleRate, at16k);
}

// Decodes any format libsndfile recognises (MP3, Ogg Vorbis/Opus, FLAC, ...)
// to mono samples, the channels averaged.
Result<codec::Pcm16> decode_with_sndfile(std::span<const std::uint8_t> bytes, std::string_view content_type,
                                         std::uint32_t& rate_out) {
    const std::string failed = "libsndfile failed converting cloud TTS audio (" + std::string(content_type) + "): ";
    auto api = sndfile_api();
    if (!api) return make_error(failed + api.error().text());
    const SndfileApi& lib = **api;
    // Declared before the handle, hence destroyed after it: the handle keeps a pointer to this
    // cursor until it is closed.
    MemoryFile file{bytes};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> sf(lib.open_virtual(&io, SFM_READ, &info, &file), SndfileCloser{&lib});
    if (!sf) return make_error(failed + util::utf8_lossy(lib.strerror(nullptr)));

    // The test for < 1 precedes the cast, so a negative count cannot turn into a large one, and
    // the whole check precedes the chunk buffer, whose size depends on channels.
    if (info.channels < 1 || static_cast<std::uint32_t>(info.channels) > codec::kMaxWavChannels ||
        info.samplerate < static_cast<int>(codec::kMinSampleRate) ||
        info.samplerate > static_cast<int>(codec::kMaxSampleRate))
        return make_error(failed + "unsupported audio: channels=" + std::to_string(info.channels) +
                          " rate=" + std::to_string(info.samplerate));

    const auto channels = static_cast<std::size_t>(info.channels);
    constexpr std::size_t kChunkFrames = 4096;
    std::vector<float> chunk(kChunkFrames * channels);
    codec::Pcm16 mono;
    for (;;) {
        // Counts frames, not single values: 4096 stereo frames fill 8192 interleaved floats.
        const sf_count_t got = lib.readf_float(sf.get(), chunk.data(), static_cast<sf_count_t>(kChunkFrames));
        if (got <= 0) break;
        // The frame count in the header is only an estimate for compressed
        // formats, so the bound is checked as the samples come.
        if (mono.size() + static_cast<std::size_t>(got) > codec::kMaxWavSamples)
            return make_error(failed + "audio longer than " + std::to_string(codec::kMaxWavSamples) + " samples");
        for (sf_count_t i = 0; i < got; ++i) {
            double sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += chunk[static_cast<std::size_t>(i) * channels + c];
            double v = sum / static_cast<double>(channels);
            // A NaN would pass through clamp, and converting it to an integer is undefined, so
            // non-finite values become silence.
            if (!std::isfinite(v)) v = 0;
            // Full scale is lopsided: -1.0 maps to -32768, but 1.0 would be 32768 and is held at
            // 32767.
            v = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
            mono.push_back(static_cast<std::int16_t>(v));
        }
    }
    // The loop also ends when decoding fails midway; without this check a truncated clip would
    // pass as complete.
    if (lib.error(sf.get()) != SF_ERR_NO_ERROR) return make_error(failed + util::utf8_lossy(lib.strerror(sf.get())));
    rate_out = static_cast<std::uint32_t>(info.samplerate);
    return mono;
}

}  // namespace

Result<std::vector<std::uint8_t>> transcode_cloud_audio_to_wav(std::span<const std::uint8_t> bytes,
                                                               std::string_view content_type) {
    // Either sign is enough, and there is no second try: a body labelled wav that the parser
    // refuses is not handed to libsndfile.
    if (is_riff_wave(bytes) || util::ascii_lower(content_type).find("wav") != std::string::npos) {
        VANTREL_TRY(codec::WavAudio wav, codec::parse_wav(bytes));
        return to_16k_wav(wav.sample_rate, wav.samples);
    }
    std::uint32_t rate = 0;
    VANTREL_TRY(codec::Pcm16 samples, decode_with_sndfile(bytes, content_type, rate));
    return to_16k_wav(rate, samples);
}

}  // namespace vantrel::media
