/*
 * Converts a recording of any size to a 16 kHz mono WAV through callbacks that read and write at
 * given offsets. The first bytes choose the path: PELK recordings and 16-bit PCM WAVs are streamed
 * in pieces, and the rest is converted whole in memory. On the streamed paths, samples go from the
 * reader through a resampler that keeps only the input it still needs, then to a writer that
 * tracks the offset. The resampler must know the total length beforehand, and its finishing call
 * must come before the writer's, which puts the header in last.
 */
#include "recorder_notes/wav16k_stream.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "media/pcm.hpp"
#include "media/resample_window.hpp"
#include "recorder_notes/recording_wav.hpp"

namespace vantrel::recorder_notes {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

using media::floor_i64;

// Samples go out little-endian, as the WAV writer puts them.
class SampleWriter {
public:
    explicit SampleWriter(const WriteAt& write) : write_(write) {}
    // Empties samples once they are written, so callers can reuse one vector. The offset comes
    // from count_ alone, which rises only after a successful write: after 100 samples the next
    // piece goes to byte 244.
    Status put(std::vector<std::int16_t>& samples) {
        if (samples.empty()) return {};
        bytes_.resize(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            bytes_[2 * i] = static_cast<std::uint8_t>(v);
            bytes_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        VANTREL_TRY_STATUS(write_(kWavHeaderBytes + 2 * count_, bytes_));
        count_ += samples.size();
        samples.clear();
        return {};
    }
    // The header needs the final count, so it is written last, at offset 0; the write callback
    // must accept going back to the start.
    Result<Wav16kWritten> finish() {
        VANTREL_TRY_STATUS(write_(0, wav16_header(media::kClockSampleRate, count_)));
        return Wav16kWritten{count_, kWavHeaderBytes + 2 * count_};
    }

private:
    const WriteAt& write_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t count_ = 0;
};

Error rate_refused(std::uint32_t rate) {
    return make_error("Unsupported sample rate " + std::to_string(rate) + " Hz (allowed " +
                      std::to_string(media::kMinSampleRate) + ".." + std::to_string(media::kMaxSampleRate) + ")");
}

// The resampler refuses only rates the readers never give it, but keeps the text.
bool rate_accepted(std::uint32_t rate, std::uint64_t n) {
    // In the first three cases Resampler16k just copies its input, so the range does not matter
    // there.
    return rate == media::kClockSampleRate || rate == 0 || n < 2 ||
           (rate >= media::kMinSampleRate && rate <= media::kMaxSampleRate);
}

Result<Wav16kWritten> stream_pcm_wav(const WavLayout& layout, const ReadAt& read, const WriteAt& write,
                                     std::size_t chunk_bytes) {
    const std::uint64_t frames = layout.frames();
    if (!rate_accepted(layout.sample_rate, frames)) return rate_refused(layout.sample_rate);
    const std::uint64_t frame_bytes = 2 * layout.channels;
    // Rounded down to whole frames but at least one: 1000 bytes at three channels become 166
    // frames, or 996 bytes. mix_pcm16_frames would lose a frame cut in two.
    const std::uint64_t per_read = std::max<std::uint64_t>(chunk_bytes / frame_bytes, 1) * frame_bytes;
    Resampler16k resampler(layout.sample_rate, frames);
    SampleWriter writer(write);
    std::vector<std::uint8_t> buf;
    std::vector<std::int16_t> mono;
    std::vector<std::int16_t> out;
    for (std::uint64_t done = 0; done < frames * frame_bytes;) {
        const std::uint64_t n = std::min(per_read, frames * frame_bytes - done);
        buf.resize(static_cast<std::size_t>(n));
        VANTREL_TRY_STATUS(read(layout.data_offset + done, buf));
        mono.clear();
        mix_pcm16_frames(buf, layout.channels, mono);
        resampler.push(mono, out);
        VANTREL_TRY_STATUS(writer.put(out));
        done += n;
    }
    // Outputs that waited for later input come out here and have to be written before the header
    // is.
    resampler.finish(out);
    VANTREL_TRY_STATUS(writer.put(out));
    return writer.finish();
}

// Runs the PELK decoder over the body, handing its samples (not its
// placeholder header) to `take`.
template <class Take>
Status decode_pelk(std::uint64_t size, const ReadAt& read, std::size_t chunk_bytes, RecordingWavConverter& conv,
                   std::vector<std::int16_t>& samples, Take take) {
    std::vector<std::uint8_t> buf;
    // Stays at 44 through drains that find no output, as when small pieces are still filling the
    // PELK header.
    std::uint64_t skip = kWavHeaderBytes;
    auto drain = [&]() -> Status {
        std::vector<std::uint8_t>& o = conv.output();
        const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, o.size()));
        skip -= from;
        samples.clear();
        // Placeholder and samples both have even byte counts, so no sample is split between two
        // drains.
        for (std::size_t i = from; i + 1 < o.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(o[i] | o[i + 1] << 8)));
        o.clear();
        return take(samples);
    };
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(chunk_bytes, size - done);
        buf.resize(static_cast<std::size_t>(n));
        VANTREL_TRY_STATUS(read(done, buf));
        VANTREL_TRY_STATUS(conv.feed(buf));
        VANTREL_TRY_STATUS(drain());
        done += n;
    }
    // Finishing may still decode a last, shorter block, hence one more drain.
    VANTREL_TRY_STATUS(conv.finish());
    return drain();
}

Result<Wav16kWritten> stream_pelk(std::uint64_t size, const ReadAt& read, const WriteAt& write,
                                  std::size_t chunk_bytes) {
    std::vector<std::int16_t> samples;
    // The resampler needs the length first; at the clock's own rate it copies
    // and the count pass is not needed.
    std::uint32_t rate = media::kClockSampleRate;
    std::uint64_t total = 0;
    {
        // The first of two passes over the source: it decodes everything but keeps only the rate
        // and the sample count, which already respects the count in the PELK header.
        RecordingWavConverter counter;
        VANTREL_TRY_STATUS(decode_pelk(size, read, chunk_bytes, counter, samples, [](auto&) { return Status{}; }));
        rate = counter.sample_rate();
        total = counter.samples();
    }
    // Tested before the second pass, so a refused rate leaves the output unwritten.
    if (!rate_accepted(rate, total)) return rate_refused(rate);
    RecordingWavConverter conv;
    Resampler16k resampler(rate, total);
    SampleWriter writer(write);
    std::vector<std::int16_t> out;
    VANTREL_TRY_STATUS(decode_pelk(size, read, chunk_bytes, conv, samples, [&](std::vector<std::int16_t>& in) {
        resampler.push(in, out);
        return writer.put(out);
    }));
    resampler.finish(out);
    VANTREL_TRY_STATUS(writer.put(out));
    return writer.finish();
}

// Payload and result are both held in memory here, so the size is limited before the buffer is
// allocated.
Result<Wav16kWritten> convert_whole(std::uint64_t size, const ReadAt& read, const WriteAt& write) {
    if (size > kWholeConversionMaxBytes)
        return make_error("Recording too large to convert: " + std::to_string(size) + " bytes (max " +
                          std::to_string(kWholeConversionMaxBytes) + ")");
    std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
    VANTREL_TRY_STATUS(read(0, body));
    VANTREL_TRY(ClipWav16k clip, clip_to_wav16k(body));
    body = {};
    VANTREL_TRY_STATUS(write(0, clip.wav_bytes));
    return Wav16kWritten{clip.sample_count, clip.wav_bytes.size()};
}

}  // namespace

std::vector<std::uint8_t> wav16_header(std::uint32_t sample_rate, std::uint64_t sample_count) {
    // The writer's own arithmetic, 32-bit sizes included.
    const auto data_bytes = static_cast<std::uint32_t>(2 * sample_count);
    std::vector<std::uint8_t> h;
    h.reserve(kWavHeaderBytes);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put(h, 36 + data_bytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(h, 16, 4);
    put(h, 1, 2);
    put(h, 1, 2);
    put(h, sample_rate, 4);
    put(h, sample_rate * 2, 4);
    put(h, 2, 2);
    put(h, 16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put(h, data_bytes, 4);
    return h;
}

// Reads chunk headers and the first 16 bytes of the format, not the audio. The checks follow the
// loop, so "fmt " and "data" may come in either order; if one occurs twice, the later one counts.
Result<WavLayout> read_wav_layout(std::uint64_t size, const ReadAt& read) {
    std::array<std::uint8_t, 12> head{};
    if (size < 44) return make_error("Invalid RIFF/WAVE header");
    VANTREL_TRY_STATUS(read(0, head));
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return make_error("Invalid RIFF/WAVE header");

    WavLayout layout;
    bool have_data = false;
    std::uint64_t offset = 12;
    std::array<std::uint8_t, 8> chunk{};
    std::array<std::uint8_t, 16> fmt{};
    while (offset + 8 <= size) {
        VANTREL_TRY_STATUS(read(offset, chunk));
        const std::uint64_t chunk_size = le32(chunk.data() + 4);
        const std::uint64_t body_start = offset + 8;
        // A chunk may claim more than the file holds, so its usable length is cut to what is
        // there.
        const std::uint64_t body_len = std::min<std::uint64_t>(chunk_size, size - body_start);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (body_len >= 16) {
                VANTREL_TRY_STATUS(read(body_start, fmt));
                layout.format = le16(fmt.data());
                layout.channels = le16(fmt.data() + 2);
                if (layout.channels == 0) layout.channels = 1;
                layout.sample_rate = le32(fmt.data() + 4);
                layout.block_align = le16(fmt.data() + 12);
                layout.bits = le16(fmt.data() + 14);
            }
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            layout.data_offset = body_start;
            layout.data_len = body_len;
            have_data = true;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6. The claimed size is
        // used, not the cut one, so an oversized chunk ends the loop.
        offset = body_start + chunk_size + (chunk_size & 1);
    }
    if (!have_data) return make_error("WAV missing data chunk");
    // Mono IMA ADPCM passes here although it is not PCM; stream_clip_to_wav16k hands it to
    // convert_whole.
    const bool ima = layout.format == 17 && layout.channels == 1;
    if (!layout.pcm16() && !ima)
        return make_error("Unsupported WAV format=" + std::to_string(layout.format) +
                          " channels=" + std::to_string(layout.channels) + " bits=" + std::to_string(layout.bits));
    if (layout.channels > media::kMaxWavChannels)
        return make_error("Unsupported WAV channel count " + std::to_string(layout.channels) + " (allowed 1.." +
                          std::to_string(media::kMaxWavChannels) + ")");
    if (layout.sample_rate < media::kMinSampleRate || layout.sample_rate > media::kMaxSampleRate)
        return make_error("Unsupported WAV sample rate " + std::to_string(layout.sample_rate) + " Hz (allowed " +
                          std::to_string(media::kMinSampleRate) + ".." + std::to_string(media::kMaxSampleRate) + ")");
    return layout;
}

// Appends one mono sample per frame. It needs at least one channel, which read_wav_layout ensures
// by reading 0 as 1.
void mix_pcm16_frames(std::span<const std::uint8_t> bytes, std::uint32_t channels, std::vector<std::int16_t>& out) {
    const std::size_t frame_bytes = 2 * channels;
    const std::size_t frames = bytes.size() / frame_bytes;
    out.reserve(out.size() + frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* p = bytes.data() + f * frame_bytes;
        if (channels == 1) {
            out.push_back(static_cast<std::int16_t>(le16(p)));
            continue;
        }
        std::int32_t sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) sum += static_cast<std::int16_t>(le16(p + 2 * c));
        // The division rounds towards zero: 100 and -103 add up to -3 and give -1.
        out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
    }
}

Resampler16k::Resampler16k(std::uint32_t rate, std::uint64_t total) : n_(total) {
    // Rate 0 has to be caught before the division below, and with fewer than two samples there is
    // nothing to interpolate between.
    copy_ = rate == media::kClockSampleRate || rate == 0 || total < 2;
    if (copy_) return;
    // 5 samples at 8000 Hz give 10 outputs, and 44100 at 44100 Hz give 16000. q_ is the distance
    // between outputs in input samples, 0.5 in the first case.
    m_ = std::max<std::uint64_t>(total * media::kClockSampleRate / rate, 1);
    q_ = static_cast<double>(rate) / static_cast<double>(media::kClockSampleRate);
    up_ = rate < media::kClockSampleRate;
    w_ = std::max(q_, 1.25);
}

double Resampler16k::window_value(std::uint64_t i) const {
    return media::triangular_window(n_, i, q_, w_, [this](std::uint64_t j) { return input(j); });
}

// Makes each output whose inputs have arrived. With all set it no longer waits, so the full total
// must have been pushed by then.
void Resampler16k::produce(bool all, std::vector<std::int16_t>& out) {
    while (next_ < m_) {
        const std::uint64_t i = next_;
        const double c = static_cast<double>(i) * q_;
        std::uint64_t needed = 0;
        // The last input that output i reads. At 8000 Hz output 3 sits at 1.5, so it needs input 2
        // and waits until three samples have arrived.
        if (up_) needed = std::min(std::min(static_cast<std::uint64_t>(c), n_ - 1) + 1, n_ - 1);
        else needed = std::min(static_cast<std::uint64_t>(floor_i64(c + w_)), n_ - 1);
        if (!all && needed >= have_) break;
        if (up_) {
            const std::uint64_t i0 = std::min(static_cast<std::uint64_t>(c), n_ - 1);
            const std::uint64_t i1 = std::min(i0 + 1, n_ - 1);
            const double f = c - static_cast<double>(i0);
            out.push_back(media::round_to_pcm16((1.0 - f) * input(i0) + f * input(i1)));
        } else {
            const double y = window_value(i);
            if (i == 0) out.push_back(media::round_to_pcm16(y));
            // When the rate goes down, each output is smoothed with both neighbours and so written
            // one step late: output 1 comes out when i is 2. The first and last lack a neighbour
            // and go out unsmoothed, the last one in finish. The kept values are unrounded, so
            // each output is rounded only once.
            if (i >= 2) out.push_back(media::round_to_pcm16(0.15 * y2_ + 0.7 * y1_ + 0.15 * y));
            y2_ = y1_;
            y1_ = y;
        }
        ++next_;
    }
    // Inputs below what the next output reaches are done with.
    const double c = static_cast<double>(next_) * q_;
    // At 48000 Hz with next_ at 1000 the window begins at 2997; one sample more is kept, so low is
    // 2996.
    const std::int64_t low = up_ ? static_cast<std::int64_t>(c) - 1 : floor_i64(c - w_) - 1;
    // Waiting until over half the buffer is used up avoids shifting the remaining samples on every
    // piece.
    if (low > 0 && static_cast<std::uint64_t>(low) > base_ + buf_.size() / 2) {
        const std::uint64_t drop = std::min<std::uint64_t>(static_cast<std::uint64_t>(low) - base_, buf_.size());
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
        base_ += drop;
    }
}

void Resampler16k::push(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    if (copy_) {
        out.insert(out.end(), in.begin(), in.end());
        return;
    }
    buf_.insert(buf_.end(), in.begin(), in.end());
    // Dropped samples stay in this count, so it can be compared with input positions measured from
    // the start.
    have_ += in.size();
    produce(false, out);
}

void Resampler16k::finish(std::vector<std::int16_t>& out) {
    if (copy_) return;
    produce(true, out);
    // A single output was already written by produce, and y1_ would repeat it.
    if (!up_ && m_ > 1) out.push_back(media::round_to_pcm16(y1_));
}

Result<Wav16kWritten> stream_clip_to_wav16k(std::uint64_t size, const ReadAt& read, const WriteAt& write,
                                            std::size_t chunk_bytes) {
    // With a piece size of 0 the PELK read loop would never advance.
    chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
    std::array<std::uint8_t, 12> head{};
    const std::size_t head_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
    VANTREL_TRY_STATUS(read(0, std::span<std::uint8_t>(head.data(), head_len)));
    if (size >= 4 && std::memcmp(head.data(), "PELK", 4) == 0) return stream_pelk(size, read, write, chunk_bytes);
    if (size > 11 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0) {
        VANTREL_TRY(const WavLayout layout, read_wav_layout(size, read));
        if (layout.pcm16()) return stream_pcm_wav(layout, read, write, chunk_bytes);
    }
    return convert_whole(size, read, write);
}

}  // namespace vantrel::recorder_notes
