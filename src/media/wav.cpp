/*
 * Turns WAV bytes into mono 16-bit samples and writes such samples back behind a fixed header. The
 * reader first walks the whole chunk list, noting the format fields and the data body as a view
 * into the caller's bytes, and only then judges whether the combination is supported. PCM is
 * copied or averaged per frame, while IMA ADPCM goes block by block through decode_ima_adpcm. The
 * writer fills a buffer sized up front, using little-endian helpers that return the next write
 * position.
 */
#include "media/wav.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "media/ima_adpcm.hpp"

namespace vantrel::media {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would land in the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool tag_is(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

std::uint8_t* put16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v & 0xFF);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    return out + 2;
}

std::uint8_t* put32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
    return out + 4;
}

std::uint8_t* put_tag(std::uint8_t* out, const char* tag) {
    std::memcpy(out, tag, 4);
    return out + 4;
}

Error too_long(std::uint64_t samples) {
    return make_error("WAV too long: " + std::to_string(samples) + " samples (max " +
                      std::to_string(kMaxWavSamples) + ")");
}

}  // namespace

Result<WavAudio> parse_wav(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    if (len < 44 || !tag_is(bytes.data(), "RIFF") || !tag_is(bytes.data() + 8, "WAVE"))
        return make_error("Invalid RIFF/WAVE header");

    std::uint16_t format = 0;
    std::uint32_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 16;
    bool have_data = false;
    std::span<const std::uint8_t> data;

    // Offsets are 64-bit, so a chunk size near 4 GiB cannot wrap around.
    std::uint64_t offset = 12;
    // A full 8-byte chunk header must remain, which also keeps len - body_start below from
    // wrapping.
    while (offset + 8 <= len) {
        const std::uint8_t* head = bytes.data() + offset;
        const std::uint64_t size = le32(head + 4);
        const std::uint64_t body_start = offset + 8;
        const std::uint64_t body_len = std::min<std::uint64_t>(size, len - body_start);
        const auto body = bytes.subspan(static_cast<std::size_t>(body_start),
                                        static_cast<std::size_t>(body_len));
        if (tag_is(head, "fmt ")) {
            // A shorter format chunk changes nothing. If no other one follows or came before,
            // format stays 0 and the support check refuses the file.
            if (body.size() >= 16) {
                format = le16(body.data());
                channels = le16(body.data() + 2);
                if (channels == 0) channels = 1;
                sample_rate = le32(body.data() + 4);
                block_align = le16(body.data() + 12);
                bits = le16(body.data() + 14);
            }
        } else if (tag_is(head, "data")) {
            data = body;
            have_data = true;
        }
        // Bodies are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes. The
        // stated size counts here, not the cut one, so a chunk running past the end also ends the
        // walk.
        offset = body_start + size + (size & 1);
    }
    if (!have_data) return make_error("WAV missing data chunk");

    const bool pcm16 = format == 1 && bits == 16;
    const bool ima = format == 17 && channels == 1;
    if (!pcm16 && !ima)
        return make_error("Unsupported WAV format=" + std::to_string(format) +
                          " channels=" + std::to_string(channels) + " bits=" + std::to_string(bits));
    if (channels > kMaxWavChannels)
        return make_error("Unsupported WAV channel count " + std::to_string(channels) +
                          " (allowed 1.." + std::to_string(kMaxWavChannels) + ")");
    if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate)
        return make_error("Unsupported WAV sample rate " + std::to_string(sample_rate) +
                          " Hz (allowed " + std::to_string(kMinSampleRate) + ".." +
                          std::to_string(kMaxSampleRate) + ")");

    WavAudio out;
    out.sample_rate = sample_rate;
    if (pcm16) {
        const std::size_t frame_bytes = 2 * channels;
        // The division drops a trailing partial frame: 10 bytes of stereo give 10 / 4 = 2 frames.
        const std::size_t frames = data.size() / frame_bytes;
        if (frames > kMaxWavSamples) return too_long(frames);
        out.samples.resize(frames);
        std::int16_t* dst = out.samples.data();
        if (std::endian::native == std::endian::little && channels == 1) {
            // The file's byte order is the host's: the samples are the bytes.
            if (frames > 0) std::memcpy(dst, data.data(), 2 * frames);
            return out;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const std::uint8_t* p = data.data() + f * frame_bytes;
            std::int32_t sum = 0;
            for (std::uint32_t c = 0; c < channels; ++c)
                sum += static_cast<std::int16_t>(le16(p + 2 * c));
            // Integer division truncates toward zero, as the mix-down wants.
            dst[f] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels));
        }
        return out;
    }

    // IMA ADPCM: blocks of block_align bytes, each with its own 4-byte header.
    const std::size_t piece = block_align > 4 ? block_align : 4;
    // A pass for the size alone, so the limit is checked before reserve. Each byte after a block's
    // 4-byte header counts as two samples: a 256-byte block adds 2 * 252 = 504.
    std::uint64_t total = 0;
    for (std::size_t off = 0; off < data.size(); off += piece) {
        const std::size_t n = std::min(piece, data.size() - off);
        if (n >= 4) total += 2 * static_cast<std::uint64_t>(n - 4);
    }
    if (total > kMaxWavSamples) return too_long(total);
    out.samples.reserve(static_cast<std::size_t>(total));
    for (std::size_t off = 0; off < data.size(); off += piece) {
        const std::size_t n = std::min(piece, data.size() - off);
        // Only the last block can be shorter than piece; one too short for its header ends the
        // decoding without an error.
        if (n < 4) break;
        auto decoded = decode_ima_adpcm(data.subspan(off, n));
        if (!decoded) return std::move(decoded).error();
        out.samples.insert(out.samples.end(), decoded->begin(), decoded->end());
    }
    return out;
}

std::vector<std::uint8_t> write_wav_pcm16(std::uint32_t sample_rate,
                                          std::span<const std::int16_t> samples) {
    const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
    std::vector<std::uint8_t> out(44 + 2 * samples.size());
    std::uint8_t* p = out.data();
    p = put_tag(p, "RIFF");
    // The RIFF size counts what follows its own field, so 100 samples give 36 + 200 = 236.
    p = put32(p, 36 + data_bytes);
    p = put_tag(p, "WAVE");
    p = put_tag(p, "fmt ");
    p = put32(p, 16);
    p = put16(p, 1);
    p = put16(p, 1);
    p = put32(p, sample_rate);
    // Bytes per second: one channel of two bytes, so 16000 Hz gives 32000.
    p = put32(p, sample_rate * 2);
    p = put16(p, 2);
    p = put16(p, 16);
    p = put_tag(p, "data");
    p = put32(p, data_bytes);
    for (const std::int16_t s : samples) p = put16(p, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace vantrel::media
