/*
 * Builds PELK recordings, WAVs and clips in memory and checks the WAV bytes that the conversion
 * functions make of them. The first tests pin wrap_pcm_as_wav on hand-made input: block lengths,
 * header fields, exact output bytes and refusals. Its result then serves as the reference for
 * RecordingWavConverter, which gets the same recording in pieces and must give the same bytes. The
 * last test covers clip_to_wav16k, which sorts its input by form and brings it to 16 kHz.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "recorder_notes/recording_wav.hpp"
#include "sim/recorder_sim.hpp"

namespace vantrel::recorder_notes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v with its lowest byte first, so 16000 (0x3E80) becomes 80 3E 00 00. The buffer must
// already reach at + 4, since nothing here grows it.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PELK header followed by `payload` bytes of blocks (predictor 0, index 0,
// data bytes 0x00, which hold the predictor still).
Bytes pelk(std::uint32_t rate, std::uint32_t count, std::size_t payload) {
    // The header takes 32 bytes, with the rate at offset 8 and the sample count at offset 16. Its
    // other fields stay zero.
    Bytes b(32 + payload, 0);
    std::memcpy(b.data(), "PELK", 4);
    put32(b, 8, rate);
    put32(b, 16, count);
    return b;
}

std::uint32_t rd32(const Bytes& b, std::size_t at) {
    // The top byte is cast before its shift because a byte promotes to int, and 128 or more
    // shifted by 24 does not fit a signed 32-bit value.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Offset 40 holds the data chunk's size in a 44-byte WAV header, and each mono sample takes two
// bytes.
std::uint64_t sample_count(const Bytes& wav) { return rd32(wav, 40) / 2; }

TEST(WrapPcmAsWav, BlockWalkGivesTheSampleCounts) {
    struct Case {
        // Bytes after the PELK header. A 256-byte block has 4 header bytes that give one sample
        // and 252 data bytes that give two each, so 1 + 504 = 505. A payload of 517 is two blocks
        // and 5 bytes: 505 + 505 + 3 = 1013.
        std::size_t payload;
        std::uint64_t samples;
    };
    // A full block is 505 samples; a trailing piece of 1-3 bytes holds none;
    // a 4-byte piece holds its predictor alone.
    for (const Case c : {Case{0, 0}, Case{3, 0}, Case{4, 1}, Case{5, 3}, Case{256, 505}, Case{257, 505},
                         Case{259, 505}, Case{260, 506}, Case{512, 1010}, Case{517, 1013}}) {
        // A count of 0 in the header sets no limit, so the length comes from the blocks alone.
        auto wav = wrap_pcm_as_wav(pelk(16000, 0, c.payload));
        ASSERT_TRUE(wav) << c.payload;
        EXPECT_EQ(sample_count(*wav), c.samples) << c.payload;
        EXPECT_EQ(wav->size(), 44 + 2 * c.samples) << c.payload;
        // The RIFF size leaves out its own 8-byte tag and size field, hence 36 and not 44.
        EXPECT_EQ(rd32(*wav, 4), 36 + 2 * c.samples) << c.payload;
    }
}

TEST(WrapPcmAsWav, RateAndCountFromTheHeader) {
    // Rates below 8000 come out as 8000, be it 0 or 7999. A count can only shorten the result: 100
    // keeps 100 of the 505 samples in the block, while 9000 still gives 505.
    struct Case {
        std::uint32_t rate;
        std::uint32_t count;
        std::uint32_t wav_rate;
        std::uint64_t samples;
    };
    for (const Case c : {Case{0, 0, 8000, 505}, Case{8000, 0, 8000, 505}, Case{7999, 0, 8000, 505},
                         Case{8001, 0, 8001, 505}, Case{192000, 0, 192000, 505}, Case{16000, 100, 16000, 100},
                         Case{16000, 504, 16000, 504}, Case{16000, 505, 16000, 505}, Case{16000, 9000, 16000, 505}}) {
        auto wav = wrap_pcm_as_wav(pelk(c.rate, c.count, 256));
        ASSERT_TRUE(wav) << c.rate;
        EXPECT_EQ(rd32(*wav, 24), c.wav_rate);
        // Bytes per second: one channel of two-byte samples.
        EXPECT_EQ(rd32(*wav, 28), c.wav_rate * 2);
        EXPECT_EQ(sample_count(*wav), c.samples) << c.rate << " " << c.count;
    }
}

TEST(WrapPcmAsWav, SmallRecordingPinnedByteForByte) {
    // Predictor 256, step index 0, codes 1 then 7: 256, 257, 268.
    Bytes rec = pelk(16000, 0, 0);
    // The block header is the predictor 0x0100, low byte first, then the step index and a fourth
    // byte, 0xAA, that leaves no trace in the output. In 0x71 the low half is decoded first. With
    // a step of 7, code 1 adds 1 and code 7 adds 7 + 3 + 1 = 11.
    for (std::uint8_t b : {0x00, 0x01, 0x00, 0xAA, 0x71}) rec.push_back(b);
    // Three samples make 6 data bytes, so the RIFF size is 36 + 6 = 42. The last sample, 268, is
    // 0x010C.
    const Bytes expected = {'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0,
                            2,   0,   16,  0,   'd', 'a', 't', 'a', 6, 0, 0, 0, 0x00, 0x01, 0x01, 0x01,
                            0x0C, 0x01};
    auto wav = wrap_pcm_as_wav(rec);
    ASSERT_TRUE(wav);
    EXPECT_EQ(*wav, expected);
    // A step index above 88 reads as 88; a negative code at the bound clamps.
    Bytes loud = pelk(16000, 0, 0);
    // The predictor 0x8000 is -32768, already the lowest 16-bit value. Both codes in 0xFF push
    // further down, so all three samples stay there.
    for (std::uint8_t b : {0x00, 0x80, 0xFF, 0x00, 0xFF}) loud.push_back(b);
    auto clamped = wrap_pcm_as_wav(loud);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(Bytes(clamped->begin() + 44, clamped->end()), (Bytes{0x00, 0x80, 0x00, 0x80, 0x00, 0x80}));
}

TEST(WrapPcmAsWav, WavPassesAndAnythingElseIsRefused) {
    Bytes wav = media::write_wav_pcm16(22050, std::vector<std::int16_t>{1, -2, 3});
    EXPECT_EQ(*wrap_pcm_as_wav(wav), wav);
    // The two tags alone are enough to pass: no chunk has to follow them.
    const Bytes twelve = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_EQ(*wrap_pcm_as_wav(twelve), twelve);
    // A bare header is valid and gives an empty WAV, so the 31-byte cut below is refused for its
    // length alone.
    const Bytes header = pelk(16000, 0, 0);
    std::vector<Bytes> refused = {
        {},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 1, 2, 3},
        Bytes(header.begin(), header.begin() + 31),
        pelk(192001, 0, 256),
        pelk(0xFFFFFFFF, 0, 256),
        {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Bytes& b : refused) {
        auto r = wrap_pcm_as_wav(b);
        ASSERT_FALSE(r) << b.size();
        EXPECT_EQ(r.error().text(), "Invalid PELK/WAV recording header");
    }
}

TEST(WrapPcmAsWav, StreamedFormGivesThePureFormsBytes) {
    // 5000 samples are nine blocks of 505 and a rest of 455, so the stream also has to end inside
    // a block.
    sim::SimRecording tone{.name = "t", .format = "pelk", .rate = 16000, .samples = 5000, .tone_hz = 523.0};
    const std::string raw = sim::sim_recording_bytes(tone, 0, sim::sim_recording_size(tone));
    const Bytes whole(raw.begin(), raw.end());
    auto pure = wrap_pcm_as_wav(whole);
    ASSERT_TRUE(pure);
    EXPECT_EQ(sample_count(*pure), 5000u);
    // The sizes lie on both sides of the 32-byte header and the 256-byte block, so pieces end
    // before, on and after those borders.
    for (std::size_t piece : {1u, 3u, 31u, 32u, 33u, 255u, 256u, 257u, 4096u}) {
        RecordingWavConverter conv;
        Bytes out;
        for (std::size_t at = 0; at < whole.size(); at += piece) {
            const std::size_t n = std::min(piece, whole.size() - at);
            ASSERT_TRUE(conv.feed(std::span<const std::uint8_t>(whole.data() + at, n)));
            out.insert(out.end(), conv.output().begin(), conv.output().end());
            // Emptied after each copy so that no byte is taken twice.
            conv.output().clear();
        }
        ASSERT_TRUE(conv.finish());
        out.insert(out.end(), conv.output().begin(), conv.output().end());
        // The header's sizes depend on the sample count, so it is fetched after finish(). The copy
        // below overwrites the start of out without growing it, which means the converter has
        // already put as many bytes there.
        auto header = conv.wav_header();
        ASSERT_TRUE(header);
        std::copy(header->begin(), header->end(), out.begin());
        EXPECT_EQ(out, *pure) << piece;
    }
    // The simulator's own encoder and our decoder agree on the tone.
    auto audio = media::parse_wav(*pure);
    ASSERT_TRUE(audio);
    // ADPCM is lossy, so samples are compared within 400, and only every 97th one.
    for (std::uint64_t i = 0; i < 5000; i += 97)
        EXPECT_NEAR(audio->samples[i], sim::sim_tone_sample(tone, i), 400) << i;
}

TEST(ClipToWav16k, RecordingsWavsAndClipsComeOutAt16k) {
    // A PELK recording at 8 kHz doubles its samples.
    sim::SimRecording rec{.name = "r", .format = "pelk", .rate = 8000, .samples = 1010, .tone_hz = 300.0};
    const std::string raw = sim::sim_recording_bytes(rec, 0, sim::sim_recording_size(rec));
    auto from_pelk = clip_to_wav16k(Bytes(raw.begin(), raw.end()));
    ASSERT_TRUE(from_pelk) << from_pelk.error().text();
    EXPECT_EQ(from_pelk->sample_rate, 16000u);
    EXPECT_EQ(from_pelk->sample_count, 2020u);
    auto parsed = media::parse_wav(from_pelk->wav_bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sample_rate, 16000u);
    EXPECT_EQ(parsed->samples.size(), 2020u);
    // A PELK header that is broken is not taken for a clip.
    auto broken = clip_to_wav16k(pelk(500000, 0, 256));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "Invalid PELK/WAV recording header");
    // A WAV at 32 kHz halves.
    auto from_wav = clip_to_wav16k(media::write_wav_pcm16(32000, std::vector<std::int16_t>(640, 1000)));
    ASSERT_TRUE(from_wav) << from_wav.error().text();
    EXPECT_EQ(from_wav->sample_count, 320u);
    // Anything else is a clock clip: 4 header bytes, two samples a byte.
    const Bytes clip = media::encode_ima_adpcm(std::vector<std::int16_t>(10, 500));
    auto from_clip = clip_to_wav16k(clip);
    ASSERT_TRUE(from_clip);
    // Unlike in a PELK block, the predictor in a clip's header does not count as a sample: 5 bytes
    // give 2 samples here but 3 there.
    EXPECT_EQ(from_clip->sample_count, 2 * (clip.size() - 4));
    EXPECT_EQ(from_clip->wav_bytes.size(), 44 + 2 * from_clip->sample_count);
    auto too_short = clip_to_wav16k(Bytes{1, 2, 3});
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().text(), "IMA-ADPCM buffer too short: 3 bytes (need >= 4)");
}

}  // namespace
}  // namespace vantrel::recorder_notes
