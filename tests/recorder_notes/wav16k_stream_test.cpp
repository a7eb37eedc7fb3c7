// The streamed conversion gives the whole-buffer function's bytes, whatever
// the piece size, for every form a recording can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/ima_adpcm.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "recorder_notes/recording_wav.hpp"
#include "recorder_notes/wav16k_stream.hpp"
#include "sim/recorder_sim.hpp"

namespace vantrel::recorder_notes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies by the string's length, so zero bytes inside it are kept. Literals with such bytes must
// therefore be passed with an explicit length.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes sim_body(const sim::SimRecording& r) { return bytes_of(sim::sim_recording_bytes(r, 0, sim::sim_recording_size(r))); }

// A PCM16 WAV of a noisy tone with `channels` interleaved channels.
Bytes pcm_wav(std::uint32_t rate, std::uint32_t channels, std::size_t frames, std::uint32_t seed = 1) {
    std::string b = "RIFF";
    // Appends the low n bytes of v, lowest first, as WAV fields need.
    auto le = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    le(36 + frames * channels * 2, 4);
    b += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(rate, 4);
    le(rate * channels * 2, 4);
    le(channels * 2, 2);
    le(16, 2);
    b += "data";
    le(frames * channels * 2, 4);
    // The noise comes from a fixed seed and wrapping 32-bit arithmetic, so each run builds the
    // same input.
    std::uint32_t x = seed;
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c) {
            x = x * 1103515245u + 12345u;
            // The top 12 bits of x give 0 to 4095, shifted here to -2048 to 2047. With the sine's
            // 12000 the sum stays within about 14048, well inside 16 bits. Adding c shifts the
            // phase, so the channels differ and a wrong mix would show.
            const double v = 12000.0 * std::sin(0.031 * static_cast<double>(f) + c) + static_cast<int>(x >> 20) - 2048;
            le(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))), 2);
        }
    return bytes_of(b);
}

// The outcome of one streamed run. written starts as a failure and reads as a success only once
// the conversion has set it.
struct Streamed {
    Result<Wav16kWritten> written = make_error("");
    Bytes out;
    std::size_t largest_write = 0;
};

// Runs the streamed conversion over memory in place of files, with reads and writes that each name
// their own offset.
Streamed stream(const Bytes& in, std::size_t chunk) {
    Streamed s;
    auto read = [&](std::uint64_t offset, std::span<std::uint8_t> buf) -> Status {
        // There are no short reads: a request that goes even one byte past the input fails, so the
        // conversion has to work out the exact length of its last read.
        if (offset + buf.size() > in.size()) return make_error("read past the end");
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!buf.empty()) std::memcpy(buf.data(), in.data() + offset, buf.size());
        return {};
    };
    auto write = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
        // The output only grows. A write below its end replaces bytes in place, so the conversion
        // can go back to an earlier offset, for instance to fill in sizes known late.
        if (s.out.size() < offset + bytes.size()) s.out.resize(offset + bytes.size());
        if (!bytes.empty()) std::memcpy(s.out.data() + offset, bytes.data(), bytes.size());
        s.largest_write = std::max(s.largest_write, bytes.size());
        return {};
    };
    s.written = stream_clip_to_wav16k(in.size(), read, write, chunk);
    return s;
}

// Converts the input in one go for reference, then streams it once per piece size. A failed ASSERT
// leaves only this helper, so a caller's loop goes on to its next input.
void expect_same_as_whole(const Bytes& in, const std::string& what) {
    auto whole = clip_to_wav16k(in);
    ASSERT_TRUE(whole) << what << ": " << whole.error().text();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{255}, std::size_t{256}, std::size_t{4099},
                              kStreamChunkBytes}) {
        if (chunk == 1 && in.size() > 40'000) continue;  // byte by byte only for the small ones
        Streamed s = stream(in, chunk);
        ASSERT_TRUE(s.written) << what << " chunk " << chunk << ": " << s.written.error().text();
        EXPECT_EQ(s.written->sample_count, whole->sample_count) << what << " chunk " << chunk;
        EXPECT_EQ(s.written->bytes, whole->wav_bytes.size()) << what << " chunk " << chunk;
        ASSERT_EQ(s.out.size(), whole->wav_bytes.size()) << what << " chunk " << chunk;
        // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers in full.
        EXPECT_TRUE(s.out == whole->wav_bytes) << what << " chunk " << chunk;
    }
}

TEST(StreamClipToWav16k, PelkRecordingsAtEveryRate) {
    for (std::uint32_t rate : {16000u, 8000u, 4000u, 11025u, 22050u, 44100u, 48000u}) {
        // Blocks of 505 samples: one short of a block, whole blocks and a tail.
        for (std::uint64_t samples : {0ull, 1ull, 2ull, 504ull, 1010ull, 3333ull, 20'001ull}) {
            // 504 samples are one short of a block, 1010 are exactly two, and 3333 are six blocks
            // and 303 more. The rates cover no change at 16000, doubling at 8000 and uneven ratios
            // such as 44100.
            const sim::SimRecording r{.name = "r", .format = "pelk", .rate = rate, .samples = samples, .tone_hz = 330};
            expect_same_as_whole(sim_body(r), "pelk " + std::to_string(rate) + "/" + std::to_string(samples));
        }
    }
}

TEST(StreamClipToWav16k, PcmWavsAtEveryRateAndChannelCount) {
    // Even in mono, 30011 frames take 60022 data bytes, above the 40000 limit for piece size 1, so
    // only the shorter inputs run byte by byte.
    for (std::uint32_t rate : {16000u, 8000u, 4000u, 22050u, 24000u, 44100u, 48000u, 96000u, 192000u})
        for (std::uint32_t channels : {1u, 2u, 3u})
            for (std::size_t frames : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{777}, std::size_t{30'011}})
                expect_same_as_whole(pcm_wav(rate, channels, frames),
                                     "wav " + std::to_string(rate) + "x" + std::to_string(channels) + "/" +
                                         std::to_string(frames));
}

TEST(StreamClipToWav16k, WavChunkLayoutsParseWavAccepts) {
    // A list chunk before fmt, an odd-sized chunk with its pad byte, a data
    // chunk claiming more than there is, and a second data chunk that wins.
    Bytes base = pcm_wav(22050, 1, 1001);
    // Returns a changed copy, so base stays whole for the cases below. The RIFF size field is not
    // adjusted.
    auto with = [&](std::size_t at, const std::string& insert) {
        Bytes b = base;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
        return b;
    };
    // Offset 12 is right after the WAVE tag. The chunk states 3 bytes but takes 4 with its pad
    // byte. The literal is split because a, b and c would otherwise be read as further digits of
    // the hex escape.
    expect_same_as_whole(with(12, std::string("LIST\x03\x00\x00\x00" "abc\x00", 12)), "odd chunk first");
    Bytes cut = base;
    // 11 is odd, so the cut also splits a sample: 1991 of the 2002 data bytes remain, which is 995
    // samples and one stray byte.
    cut.resize(cut.size() - 11);
    expect_same_as_whole(cut, "data chunk cut short");
    Bytes twice = base;
    // Four bytes of data, the samples 16 and 32. As this chunk wins, the output comes from these
    // two and not from the 1001 before them.
    const std::string second = std::string("data\x04\x00\x00\x00", 8) + std::string("\x10\x00\x20\x00", 4);
    twice.insert(twice.end(), second.begin(), second.end());
    expect_same_as_whole(twice, "second data chunk");
}

TEST(StreamClipToWav16k, OtherFormsGoThroughTheWholeBufferFunction) {
    // A clock clip (neither PELK nor RIFF) and an IMA ADPCM WAV.
    const std::vector<std::int16_t> tone = [] {
        std::vector<std::int16_t> t(5000);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int16_t>(9000 * std::sin(0.05 * i));
        return t;
    }();
    const Bytes clip = media::encode_ima_adpcm(tone);
    expect_same_as_whole(clip, "clip");
    // A 48-byte header: format 0x11 is IMA ADPCM, with one channel, 8000 Hz, 256-byte blocks, 4
    // bits a sample and 505 samples a block. The data size, its last field, is filled in below.
    Bytes ima = bytes_of(std::string("RIFF\0\0\0\0WAVEfmt \x14\0\0\0\x11\0\x01\0\x40\x1f\0\0\0\0\0\0\x00\x01\x04\0\x02\0\xf9\x01"
                                     "data\0\0\0\0", 48));
    Bytes blocks(512);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 37);
    // Byte 2 of each 256-byte block is its step index, so the two blocks start from different
    // steps, 3 and 9.
    blocks[2] = 3;
    blocks[258] = 9;
    for (int i = 0; i < 4; ++i) ima[44 + i] = static_cast<std::uint8_t>(blocks.size() >> (8 * i));
    ima.insert(ima.end(), blocks.begin(), blocks.end());
    expect_same_as_whole(ima, "ima wav");
}

TEST(StreamClipToWav16k, RefusalsCarryTheWholeBufferTexts) {
    const struct {
        Bytes in;
        // The second case is exactly 44 bytes long, so it is refused for its missing data chunk,
        // while the third has only 32 bytes.
        const char* what;
    } cases[] = {
        {bytes_of("PELK"), "PELK too short for its header"},
        {bytes_of(std::string("RIFF\0\0\0\0WAVEfmt ", 16) + std::string(28, '\0')), "RIFF without data"},
        {bytes_of(std::string("RIFF\0\0\0\0WAVE", 12) + std::string(20, '\0')), "RIFF under 44 bytes"},
        {bytes_of("abc"), "clip under 4 bytes"},
    };
    for (const auto& c : cases) {
        auto whole = clip_to_wav16k(c.in);
        ASSERT_FALSE(whole) << c.what;
        // Pieces of 5 bytes are longer than the "PELK" and "abc" inputs and split the tags of the
        // others.
        Streamed s = stream(c.in, 5);
        ASSERT_FALSE(s.written) << c.what;
        EXPECT_EQ(s.written.error().text(), whole.error().text()) << c.what;
    }
    // A WAV at 3 Hz: the rate refusal of the reader.
    Bytes slow = pcm_wav(3, 1, 100);
    Streamed s = stream(slow, 64);
    ASSERT_FALSE(s.written);
    EXPECT_EQ(s.written.error().text(), clip_to_wav16k(slow).error().text());
}

TEST(StreamClipToWav16k, NoBoundOnTheLengthAndWritesStaySmall) {
    // Past the whole-buffer reader's bound of 2^24 samples, which refuses it.
    const std::size_t frames = (std::size_t{1} << 24) + 3;
    // At 16000 Hz in mono the samples need no resampling, so the output's data can be compared
    // directly with the input's, past the 44 header bytes of both.
    const Bytes big = pcm_wav(16000, 1, frames);
    ASSERT_FALSE(clip_to_wav16k(big));
    Streamed s = stream(big, kStreamChunkBytes);
    ASSERT_TRUE(s.written) << s.written.error().text();
    EXPECT_EQ(s.written->sample_count, frames);
    EXPECT_TRUE(std::equal(big.begin() + 44, big.end(), s.out.begin() + 44));
    // However long the recording, no single write is larger than one piece.
    EXPECT_LE(s.largest_write, kStreamChunkBytes);
}

TEST(Resampler16k, MatchesTheWholeBufferResamplerOnSmallInputs) {
    for (std::uint32_t rate : {8000u, 12000u, 44100u, 48000u})
        for (std::size_t n : {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{9}}) {
            std::vector<std::int16_t> in(n);
            // Swings between 31000 and values from -29023 upwards, close to the 16-bit limits, so
            // rounding or clamping that differs between the two resamplers would show. The
            // unsigned arithmetic wraps, and the cast to 16 bits brings the negative value back.
            for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<std::int16_t>(i % 2 ? -30000 + 977 * i : 31000);
            auto whole = media::resample_pcm16_to_16k(rate, in);
            ASSERT_TRUE(whole);
            // The total input length is given up front, before the first sample.
            Resampler16k r(rate, n);
            std::vector<std::int16_t> out;
            // One sample per call, so whatever the resampler needs from its neighbours must be
            // kept between calls. out is never cleared: push and finish both add to it.
            for (std::int16_t v : in) r.push(std::span<const std::int16_t>(&v, 1), out);
            r.finish(out);
            EXPECT_EQ(out, *whole) << rate << " " << n;
        }
}

}  // namespace
}  // namespace vantrel::recorder_notes
