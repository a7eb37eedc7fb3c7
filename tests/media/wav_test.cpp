// WAV reading and writing: variants the parser must accept, and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media/ima_adpcm.hpp"
#include "media/reference_audio.hpp"
#include "media/wav.hpp"

namespace ac = vantrel::media;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Low byte first, as RIFF stores its numbers: 0x1234 goes in as 0x34, 0x12. put32 keeps the same
// order over four bytes.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void put_tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A chunk with a declared size that may differ from its body; odd bodies get
// their pad byte unless told otherwise.
Bytes chunk(const char* id, const Bytes& body, std::int64_t declared = -1, bool pad = true) {
    Bytes b;
    put_tag(b, id);
    // Any negative value means the body's real size, so the header differs from the body only
    // where a test asks for it, as with 1000 declared over 6 bytes of samples.
    put32(b, declared < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(declared));
    b.insert(b.end(), body.begin(), body.end());
    // The pad byte is not counted in the size field: a body of 3 bytes takes 8 + 3 + 1 = 12 bytes
    // in the file while its header says 3.
    if (pad && body.size() % 2 == 1) b.push_back(0);
    return b;
}

Bytes fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t align,
               std::uint16_t bits) {
    Bytes b;
    put16(b, format);
    put16(b, channels);
    put32(b, rate);
    // Unsigned arithmetic, so the highest rate used here wraps instead of overflowing: 0xFFFFFFFF
    // * 2 is stored as 0xFFFFFFFE.
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    return b;
}

Bytes pcm_body(std::initializer_list<std::int16_t> samples) {
    Bytes b;
    // The cast keeps the two's complement bits, so -2 is written as FE FF.
    for (auto s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes b;
    put_tag(b, "RIFF");
    // The RIFF size stays zero in every file built here, so each accepted case also shows that the
    // parser does not refuse a wrong one.
    put32(b, 0);
    put_tag(b, "WAVE");
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    while (b.size() < 44) b.push_back(0);  // zero chunk headers: skipped
    // 44 bytes is the least the parser takes: riff({}) is 12 bytes of marks and 32 of zeros and
    // gets as far as "missing data chunk", while one byte less is already an invalid header.
    return b;
}

Bytes fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
          std::uint16_t align = 0) {
    // An align of 0 means derive it: 2 channels of 16 bits give 4. Cases where the formula would
    // not give the wanted number pass their own, such as zero channels (it would give 0) or 4-bit
    // IMA blocks.
    return chunk("fmt ", fmt_body(format, channels, rate, align ? align : channels * bits / 8, bits));
}

}  // namespace

TEST(AudioCodecWav, AcceptedVariants) {
    struct Case {
        const char* name;
        Bytes wav;
        std::uint32_t rate;
        ac::Pcm16 samples;
    };
    // The mixed values are the sum of a frame divided by its channels, with C++ integer division:
    // 100 - 101 = -1 gives 0, 3 + 4 gives 3 and -3 - 4 gives -3; with three channels 91 / 3 is 30
    // and -4 / 3 is -1. In the 7-byte stereo body only 10 and 20 make a whole frame, hence the
    // single 15.
    const Case cases[] = {
        {"mono 16-bit", riff({fmt(1, 1, 22050, 16), chunk("data", pcm_body({1, -2, 32767, -32768}))}),
         22050, {1, -2, 32767, -32768}},
        {"zero channels read as mono", riff({fmt(1, 0, 16000, 16, 2), chunk("data", pcm_body({5, 6}))}), 16000,
         {5, 6}},
        {"stereo mix truncates toward zero",
         riff({fmt(1, 2, 44100, 16), chunk("data", pcm_body({100, -101, 3, 4, -3, -4}))}), 44100, {0, 3, -3}},
        {"three channels", riff({fmt(1, 3, 8000, 16), chunk("data", pcm_body({30, 30, 31, -1, -1, -2}))}), 8000,
         {30, -1}},
        {"data size past the end is cut",
         riff({fmt(1, 1, 16000, 16), chunk("data", pcm_body({7, 8, 9}), 1000)}), 16000, {7, 8, 9}},
        {"stereo body of 7 bytes gives one frame",
         riff({fmt(1, 2, 16000, 16), chunk("data", Bytes{10, 0, 20, 0, 1, 2, 3}, -1, false)}), 16000, {15}},
        {"odd chunk before data is followed by its pad",
         riff({fmt(1, 1, 16000, 16), chunk("LIST", Bytes{1, 2, 3}), chunk("data", pcm_body({42}))}), 16000,
         {42}},
        {"later chunks replace earlier ones",
         riff({fmt(1, 2, 8000, 16), chunk("data", pcm_body({1, 1})), fmt(1, 1, 32000, 16),
               chunk("data", pcm_body({9, 8}))}),
         32000, {9, 8}},
        {"short fmt body is ignored",
         riff({fmt(1, 1, 24000, 16), chunk("fmt ", Bytes(14, 0)), chunk("data", pcm_body({3}))}), 24000, {3}},
        {"empty data", riff({fmt(1, 1, 16000, 16), chunk("data", {})}), 16000, {}},
        {"lowest rate", riff({fmt(1, 1, 4000, 16), chunk("data", pcm_body({1}))}), 4000, {1}},
        {"highest rate", riff({fmt(1, 1, 192000, 16), chunk("data", pcm_body({1}))}), 192000, {1}},
    };
    for (const auto& c : cases) {
        auto got = ac::parse_wav(c.wav);
        // ASSERT rather than EXPECT, because the lines below read through the result, which holds
        // no audio after a refusal.
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(got->sample_rate, c.rate) << c.name;
        EXPECT_EQ(got->samples, c.samples) << c.name;
    }
}

TEST(AudioCodecWav, Refusals) {
    Bytes not_riff = riff({fmt(1, 1, 16000, 16), chunk("data", pcm_body({1}))});
    // One changed byte in an otherwise valid file: offset 0 lies in the RIFF mark, offset 8 in
    // WAVE. The refusal can then come from nothing else.
    not_riff[0] = 'X';
    Bytes not_wave = riff({fmt(1, 1, 16000, 16), chunk("data", pcm_body({1}))});
    not_wave[8] = 'X';
    Bytes only_marks = riff({});
    Bytes too_short = only_marks;
    too_short.pop_back();

    struct Case {
        const char* name;
        Bytes wav;
        std::string error;
    };
    // The messages are compared whole, so they also fix which check speaks first. Without a fmt
    // chunk the parser reports its starting values, format 0, one channel and 16 bits, and not a
    // sample rate. With 9 channels it names the channel count, not the format.
    const Case cases[] = {
        {"43 bytes", too_short, "Invalid RIFF/WAVE header"},
        {"not RIFF", not_riff, "Invalid RIFF/WAVE header"},
        {"not WAVE", not_wave, "Invalid RIFF/WAVE header"},
        {"no chunks", only_marks, "WAV missing data chunk"},
        {"fmt but no data", riff({fmt(1, 1, 16000, 16), fmt(1, 1, 16000, 16)}), "WAV missing data chunk"},
        {"8-bit mono", riff({fmt(1, 1, 16000, 8), chunk("data", Bytes{1, 2})}),
         "Unsupported WAV format=1 channels=1 bits=8"},
        {"stereo IMA", riff({fmt(17, 2, 16000, 4, 512), chunk("data", Bytes(8, 0))}),
         "Unsupported WAV format=17 channels=2 bits=4"},
        {"float", riff({fmt(3, 1, 16000, 32), chunk("data", Bytes(8, 0))}),
         "Unsupported WAV format=3 channels=1 bits=32"},
        {"no fmt chunk", riff({chunk("data", pcm_body({1, 2}))}), "Unsupported WAV format=0 channels=1 bits=16"},
        {"1 Hz", riff({fmt(1, 1, 1, 16), chunk("data", pcm_body({1}))}),
         "Unsupported WAV sample rate 1 Hz (allowed 4000..192000)"},
        {"3999 Hz", riff({fmt(1, 1, 3999, 16), chunk("data", pcm_body({1}))}),
         "Unsupported WAV sample rate 3999 Hz (allowed 4000..192000)"},
        {"192001 Hz", riff({fmt(1, 1, 192001, 16), chunk("data", pcm_body({1}))}),
         "Unsupported WAV sample rate 192001 Hz (allowed 4000..192000)"},
        {"4 GHz", riff({fmt(1, 1, 0xFFFFFFFF, 16), chunk("data", pcm_body({1}))}),
         "Unsupported WAV sample rate 4294967295 Hz (allowed 4000..192000)"},
        {"9 channels", riff({fmt(1, 9, 16000, 16), chunk("data", Bytes(18, 0))}),
         "Unsupported WAV channel count 9 (allowed 1..8)"},
        {"65535 channels", riff({fmt(1, 65535, 16000, 16), chunk("data", Bytes(18, 0))}),
         "Unsupported WAV channel count 65535 (allowed 1..8)"},
    };
    for (const auto& c : cases) {
        auto got = ac::parse_wav(c.wav);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
}

TEST(AudioCodecWav, OverlongAdpcmIsRefusedBeforeDecoding) {
    // 8.4 MB of IMA blocks would expand to more than 2^24 samples.
    const std::uint16_t align = 65535;
    // A block of 65535 bytes has a 4-byte header and two samples in each other byte, so 131062
    // samples. 129 blocks make 16906998, just over the limit of 16777216; 128 would make 16775936
    // and pass.
    Bytes data(static_cast<std::size_t>(align) * 129, 0);
    auto got = ac::parse_wav(riff({fmt(17, 1, 16000, 4, align), chunk("data", data)}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "WAV too long: 16906998 samples (max 16777216)");
}

TEST(AudioCodecWav, MonoImaAdpcmDecodesBlockByBlock) {
    ac::Pcm16 a = {100, 400, 900, 1600, 2500, 3600, 4900, 6400};
    ac::Pcm16 b = {-50, -300, -700, -1200};
    auto clip_a = ac::encode_ima_adpcm(a);  // 8 bytes
    auto clip_b = ac::encode_ima_adpcm(b);  // 6 bytes, padded below
    // The zeros fill the second block up to the alignment of 8 and decode to samples like any
    // other data. That is why the expected values below come from decoding the padded clip and not
    // from b.
    clip_b.resize(8, 0);
    Bytes data = clip_a;
    data.insert(data.end(), clip_b.begin(), clip_b.end());
    data.insert(data.end(), {1, 2, 3});  // trailing piece under 4 bytes: ignored

    auto got = ac::parse_wav(riff({fmt(17, 1, 8000, 4, 8), chunk("data", data)}));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->sample_rate, 8000u);
    // Each block starts afresh from its own header, so the expected samples are two separate
    // decodings joined. Decoding both blocks as one run would read the second header as sample
    // data.
    ac::Pcm16 expected = *ac::decode_ima_adpcm(clip_a);
    auto second = *ac::decode_ima_adpcm(clip_b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(got->samples, expected);

    // Block alignment of 4 or less means pieces of 4 bytes: headers only.
    got = ac::parse_wav(riff({fmt(17, 1, 8000, 4, 2), chunk("data", data)}));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->samples.empty());
}

TEST(AudioCodecWav, WritesTheCanonicalHeader) {
    const ac::Pcm16 samples = {1, -1, 0x1234};
    // The sizes and rates worked out: the RIFF size is 36 + 6 = 42, 48000 is 0xBB80, and the byte
    // rate 48000 * 2 = 96000 is 0x17700, all low byte first.
    const Bytes expected = {'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x00, 0x77, 1, 0,
                            2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0,
                            1, 0, 0xFF, 0xFF, 0x34, 0x12};
    EXPECT_EQ(ac::write_wav_pcm16(48000, samples), expected);

    for (std::uint32_t rate : {8000u, 16000u, 44100u}) {
        auto back = ac::parse_wav(ac::write_wav_pcm16(rate, samples));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, (ac::WavAudio{rate, samples}));
    }
    // With no samples the header still comes out whole, and its 44 bytes are just enough for
    // parse_wav to accept the file again.
    EXPECT_EQ(ac::write_wav_pcm16(16000, {}).size(), 44u);
}

TEST(AudioCodecWav, PcmSamplesMatchTheReference) {
    // Every channel count, whole and cut-off last frames, and a file that sits
    // at an odd address in memory.
    for (std::uint16_t channels = 1; channels <= 8; ++channels) {
        // One extra byte is half a sample, so the last frame is incomplete for every channel
        // count. The reference gets the same body with the same extra byte.
        for (const std::size_t extra : {0u, 1u}) {
            Bytes body;
            for (const auto v : vantrel::media::reference::test_audio(1001 * channels, 16000, channels))
                put16(body, static_cast<std::uint16_t>(v));
            body.resize(body.size() + extra, 0x5A);
            const Bytes wav = riff({fmt(1, channels, 16000, 16), chunk("data", body)});
            Bytes shifted = {0};
            shifted.insert(shifted.end(), wav.begin(), wav.end());
            // Both spans only borrow from wav and shifted, which live until the end of this round.
            // Dropping the first byte of shifted leaves the same file starting one byte further
            // on, where 16-bit reads are not aligned.
            const std::span<const std::uint8_t> files[] = {wav, std::span<const std::uint8_t>(shifted).subspan(1)};
            for (const auto file : files) {
                auto got = ac::parse_wav(file);
                ASSERT_TRUE(got) << channels;
                EXPECT_EQ(got->samples, vantrel::media::reference::pcm16_frames(body, channels))
                    << channels << " channels, extra " << extra;
            }
        }
    }
}
