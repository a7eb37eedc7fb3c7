// IMA-ADPCM clip format: sizes, header rules, round trips and the cutting of
// long clips into deliverable pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "media/ima_adpcm.hpp"
#include "media/reference_audio.hpp"

namespace ac = vantrel::media;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Two sines with amplitudes 9000 and 3000, so the sum stays within 12000 either way and the cast
// to 16 bits cannot overflow.
ac::Pcm16 test_signal(std::size_t n) {
    ac::Pcm16 s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0) +
                                         3000 * std::sin(2 * std::numbers::pi * 1730 * i / 16000.0));
    return s;
}

}  // namespace

TEST(AudioCodecAdpcm, EncodedSizesAndHeaders) {
    struct Case {
        ac::Pcm16 samples;
        Bytes expected;
    };
    // The header stores the first sample low byte first: 1234 is 0x04D2, hence D2 04, and -2 is
    // 0xFFFE, hence FE FF. Even no samples at all yields a full 4-byte header.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        // One sample: header with the sample, then one byte coding it twice
        // against itself.
        {{1234}, {0xD2, 0x04, 0, 0, 0x00}},
        {{-2}, {0xFE, 0xFF, 0, 0, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(ac::encode_ima_adpcm(c.samples), c.expected);

    // Two samples share a byte and an odd count rounds up, so 255 and 256 samples both give 4 +
    // 128 = 132 bytes.
    for (std::size_t n : {1u, 2u, 3u, 4u, 255u, 256u})
        EXPECT_EQ(ac::encode_ima_adpcm(test_signal(n)).size(), 4 + (n + 1) / 2) << n;
}

// The low half of a byte is decoded first, so 0x07 is code 7 and then code 0. Taking the high half
// first would give 0 and 11 instead of 11 and 13.
TEST(AudioCodecAdpcm, DecodesKnownCodes) {
    // Predictor 0, index 0; codes 7 then 0: +11 (7 + 3 + 1 + 0), index 8;
    // then +2 (16 >> 3), index 7.
    auto out = ac::decode_ima_adpcm(Bytes{0, 0, 0, 0, 0x07});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (ac::Pcm16{11, 13}));

    // Negative predictor in the header and a sign code.
    // -10, index 0, reserved byte ignored; code 12 is -7 (index 2), then code 0
    // is +1 (9 >> 3).
    out = ac::decode_ima_adpcm(Bytes{0xF6, 0xFF, 0, 0x55, 0x0C});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (ac::Pcm16{-17, -16}));
}

TEST(AudioCodecAdpcm, DecodeHeaderRules) {
    struct Case {
        Bytes clip;
        std::size_t samples;
    };
    // The starting sample in the header is not output itself: a bare header decodes to nothing,
    // and each code byte after it adds two samples.
    const Case cases[] = {{{1, 2, 3, 4}, 0}, {{1, 2, 3, 4, 5}, 2}, {{0, 0, 0, 0, 1, 2, 3}, 6}};
    for (const auto& c : cases) {
        auto out = ac::decode_ima_adpcm(c.clip);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.samples);
    }

    for (const Bytes& short_clip : {Bytes{}, Bytes{1, 2, 3}}) {
        auto out = ac::decode_ima_adpcm(short_clip);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), "IMA-ADPCM buffer too short: " + std::to_string(short_clip.size()) +
                                          " bytes (need >= 4)");
    }

    // A step index above 88 starts at 88.
    const Bytes body = {0x00, 0x40, 0x37, 0x9C, 0xF1, 0x0A};
    // The decoder is more lenient than decode_music_clip, which refuses a step index of 89
    // outright.
    Bytes at200 = {0x10, 0x00, 200, 0};
    Bytes at88 = {0x10, 0x00, 88, 0};
    at200.insert(at200.end(), body.begin(), body.end());
    at88.insert(at88.end(), body.begin(), body.end());
    EXPECT_EQ(*ac::decode_ima_adpcm(at200), *ac::decode_ima_adpcm(at88));
}

TEST(AudioCodecAdpcm, RoundTripKeepsCountAndShape) {
    for (std::size_t n : {1u, 2u, 7u, 8u, 1001u, 16000u}) {
        const auto in = test_signal(n);
        auto out = ac::decode_ima_adpcm(ac::encode_ima_adpcm(in));
        ASSERT_TRUE(out);
        // Whole bytes are decoded, so the count comes back even: 7 samples return as 8. Callers
        // that need the exact length must keep it themselves.
        ASSERT_EQ(out->size(), n % 2 == 0 ? n : n + 1) << n;
        if (n % 2 == 1) {
            // The odd last sample is coded a second time.
            auto padded = in;
            padded.push_back(in.back());
            EXPECT_EQ(ac::encode_ima_adpcm(in), ac::encode_ima_adpcm(padded)) << n;
        }
        // The coder follows the signal once its step has adapted.
        for (std::size_t i = std::min<std::size_t>(n, 64); i < n; ++i)
            ASSERT_LT(std::abs((*out)[i] - in[i]), 1200) << "n=" << n << " i=" << i;
    }
}

TEST(AudioCodecAdpcm, ShortClipIsOnePieceUnchanged) {
    // Clips within the limit are returned without a look at their content: sizes 0 and 3 could not
    // even hold a header.
    for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{5000}, ac::kMaxClockClipBytes}) {
        Bytes clip(size, 0x11);
        auto pieces = ac::split_clock_adpcm_clip(clip);
        ASSERT_TRUE(pieces);
        ASSERT_EQ(pieces->size(), 1u);
        EXPECT_EQ(pieces->front(), clip);
    }
}

TEST(AudioCodecAdpcm, LongClipSplitsIntoPiecesThatDecodeLikeTheWhole) {
    // 599996 code bytes: 3 balanced pieces of 199999, 199999 and 199998 bytes.
    const auto whole = ac::encode_ima_adpcm(test_signal(2 * 599996));
    ASSERT_EQ(whole.size(), 600000u);
    auto pieces = ac::split_clock_adpcm_clip(whole);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 3u);
    EXPECT_EQ((*pieces)[0].size(), 4u + 199999);
    EXPECT_EQ((*pieces)[1].size(), 4u + 199999);
    EXPECT_EQ((*pieces)[2].size(), 4u + 199998);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 4, (*pieces)[0].begin()));

    // Each piece needs a header carrying the sample value and step index reached at the cut, since
    // a decoder starts every piece afresh. As the header value is not output, the joined pieces
    // neither repeat nor lose a sample at the seams.
    ac::Pcm16 joined;
    for (const auto& p : *pieces) {
        EXPECT_LE(p.size(), ac::kMaxClockClipBytes);
        EXPECT_LE(p[2], 88);
        EXPECT_EQ(p[3], 0);
        auto s = ac::decode_ima_adpcm(p);
        ASSERT_TRUE(s);
        joined.insert(joined.end(), s->begin(), s->end());
    }
    EXPECT_EQ(joined, *ac::decode_ima_adpcm(whole));

    // One byte over the limit gives two pieces.
    Bytes just_over(ac::kMaxClockClipBytes + 1, 0x77);
    // The filler 0x77 would put the step index at 119 and leave the reserved byte nonzero, so both
    // are overwritten to form a proper header.
    just_over[2] = 5;
    just_over[3] = 0;
    pieces = ac::split_clock_adpcm_clip(just_over);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    ac::Pcm16 two;
    for (const auto& p : *pieces) {
        auto s = ac::decode_ima_adpcm(p);
        two.insert(two.end(), s->begin(), s->end());
    }
    EXPECT_EQ(two, *ac::decode_ima_adpcm(just_over));
}

TEST(AudioCodecAdpcm, LongContainerIsRefused) {
    Bytes clip(ac::kMaxClockClipBytes + 10, 0);
    // Taken as a header, these letters give a step index of 76, which is in range, and a reserved
    // byte of 75, which is not zero. Cutting such a file by code bytes would yield meaningless
    // pieces, so it must end in an error.
    clip[0] = 'P';
    clip[1] = 'E';
    clip[2] = 'L';
    clip[3] = 'K';
    auto pieces = ac::split_clock_adpcm_clip(clip);
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error().text(), "Expected raw IMA-ADPCM with a nonempty payload");
}

TEST(AudioCodecAdpcm, EncoderMatchesTheReference) {
    namespace ref = vantrel::media::reference;
    std::vector<ac::Pcm16> inputs;
    for (std::uint32_t seed = 0; seed < 8; ++seed) inputs.push_back(ref::test_audio(4001 + 2 * seed, 16000, seed));
    // Full-scale white noise walks the step index over its whole range and
    // the predictor into both clamps; silence walks it down to 0.
    ac::Pcm16 noise(20001);
    std::uint32_t r = 99;
    for (auto& v : noise) {
        // A linear congruential generator: unsigned arithmetic wraps modulo 2^32 by definition, so
        // the sequence is the same on every platform. The upper half is used because the low bits
        // of such a generator repeat quickly.
        r = r * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(r >> 16);
    }
    inputs.push_back(noise);
    ac::Pcm16 square(3001);
    // Holds each extreme for five samples. The swing of 65535 is more than one code can cover,
    // since the largest step, 32767, moves the output by at most 61436.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 5) % 2 ? 32767 : -32768;
    inputs.push_back(square);
    // Loud, silent, then loud again, so the step has to shrink and grow back within a single clip.
    ac::Pcm16 mixed = square;
    mixed.insert(mixed.end(), 500, 0);
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 777);
    inputs.push_back(mixed);
    for (const std::size_t n : {1u, 2u, 3u, 4u, 5u}) inputs.push_back(ac::Pcm16(noise.begin(), noise.begin() + n));
    for (const auto& in : inputs) EXPECT_EQ(ac::encode_ima_adpcm(in), ref::encode_ima_adpcm(in)) << in.size();
}

TEST(AudioCodecAdpcm, DecoderMatchesTheReference) {
    namespace ref = vantrel::media::reference;
    // Random codes from every starting step index and predictors at both ends.
    std::uint32_t r = 7;
    // Runs two past 88, so the clamping of the starting index is compared with the reference too.
    for (std::uint32_t start = 0; start <= 90; ++start) {
        Bytes clip(2001);
        for (auto& b : clip) {
            r = r * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(r >> 24);
        }
        clip[2] = static_cast<std::uint8_t>(start);
        // Every third clip starts close to a limit: 0x7F as the high byte gives at least 32512,
        // and 0x80 gives at most -32513. Index 3 takes the low end and index 6 the high one. The
        // other clips keep a random start.
        if (start % 3 == 0) clip[1] = start % 2 ? 0x80 : 0x7F;
        EXPECT_EQ(*ac::decode_ima_adpcm(clip), ref::decode_ima_adpcm(clip)) << start;
    }
}
