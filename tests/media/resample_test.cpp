// Rate conversion to 16 kHz and the preparation of speech for the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "media/clock_clip.hpp"
#include "media/ima_adpcm.hpp"
#include "media/reference_audio.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"

namespace ac = vantrel::media;

namespace {

// Does not clamp, so amp has to fit in 16 bits.
ac::Pcm16 sine(std::size_t n, double freq, double rate, double amp) {
    ac::Pcm16 s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(std::lround(amp * std::sin(2 * std::numbers::pi * freq * i / rate)));
    return s;
}

}  // namespace

TEST(AudioCodecResample, CopiesWhereNothingIsToDo) {
    const ac::Pcm16 many = sine(100, 440, 16000, 8000);
    struct Case {
        std::uint32_t rate;
        ac::Pcm16 in;
    };
    // Rates 16000 and 0 return the input as it is. With fewer than two samples the rate is not
    // even judged: 1 and 999999 pass here, though a rate of 1 is refused for two samples in
    // RefusesAbsurdRates.
    const Case cases[] = {{16000, many}, {0, many}, {48000, {123}}, {1, {-5}}, {8000, {}}, {999999, {7}}};
    for (const auto& c : cases) {
        auto out = ac::resample_pcm16_to_16k(c.rate, c.in);
        ASSERT_TRUE(out) << c.rate;
        EXPECT_EQ(*out, c.in) << c.rate;
    }
}

TEST(AudioCodecResample, OutputCounts) {
    struct Case {
        std::uint32_t rate;
        std::size_t in;
        std::size_t out;
    };
    // The count is in * 16000 / rate, rounded down but at least 1: 1000 samples at 22050 Hz give
    // 725.6, so 725, and 2 at 48000 Hz give 1.
    const Case cases[] = {{48000, 2, 1}, {48000, 3, 1}, {48000, 48000, 16000}, {44100, 44100, 16000},
                          {22050, 1000, 725}, {8000, 5, 10}, {4000, 100, 400}, {192000, 1920, 160}};
    for (const auto& c : cases) {
        auto out = ac::resample_pcm16_to_16k(c.rate, ac::Pcm16(c.in, 100));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.out) << c.rate << " " << c.in;
        for (auto v : *out) ASSERT_EQ(v, 100) << "a constant stays constant at " << c.rate;
    }
}

TEST(AudioCodecResample, UpsamplingInterpolatesLinearly) {
    const ac::Pcm16 in = {0, 101, -300, 32767, -32768, 5};
    auto out = ac::resample_pcm16_to_16k(8000, in);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2 * in.size());
    // At twice the rate, even outputs fall exactly on input samples and must equal them.
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ((*out)[2 * i], in[i]);
    // Odd outputs lie halfway between their neighbours, with halves away from zero: 0 and 101 give
    // 51, 101 and -300 give -100. The loop leaves out the final output, which has no right
    // neighbour and repeats the last sample.
    for (std::size_t i = 1; i + 1 < out->size(); i += 2)
        EXPECT_EQ((*out)[i], std::lround(((*out)[i - 1] + (*out)[i + 1]) / 2.0)) << i;
    EXPECT_EQ(out->back(), in.back());
}

TEST(AudioCodecResample, DownsamplingKeepsSpeechBandAndDropsHighTones) {
    // Root mean square without the first and last 100 samples, where the filter's window is cut
    // off. Needs more than 200 samples.
    auto level = [](const ac::Pcm16& s) {
        double e = 0;
        for (std::size_t i = 100; i + 100 < s.size(); ++i) e += double(s[i]) * s[i];
        return std::sqrt(e / double(s.size() - 200));
    };
    auto low = ac::resample_pcm16_to_16k(48000, sine(48000, 500, 48000, 10000));
    auto high = ac::resample_pcm16_to_16k(48000, sine(48000, 15000, 48000, 10000));
    ASSERT_TRUE(low && high);
    // A sine of amplitude 10000 has a level of 10000 / sqrt(2), about 7071.
    EXPECT_NEAR(level(*low), 10000 / std::sqrt(2.0), 500);
    EXPECT_LT(level(*high), 1500);  // a tone above the new Nyquist is mostly gone
}

TEST(AudioCodecResample, RefusesAbsurdRates) {
    const ac::Pcm16 two = {1, 2};
    // 3999 and 192001 lie one step outside the accepted range. Two samples are needed, since a
    // single one is returned before the rate matters.
    for (std::uint32_t rate : {1u, 3999u, 192001u, 0xFFFFFFFFu}) {
        auto out = ac::resample_pcm16_to_16k(rate, two);
        ASSERT_FALSE(out) << rate;
        EXPECT_EQ(out.error().text(),
                  "Unsupported sample rate " + std::to_string(rate) + " Hz (allowed 4000..192000)");
    }
}

TEST(AudioCodecPrepare, JoinWithGap) {
    const ac::Pcm16 a = {1, 2}, b = {3}, none;
    ac::Pcm16 both = {1, 2};
    // 1920 zeros are 120 ms at 16 kHz. The gap goes in between two non-empty parts; if either is
    // empty, the other comes back without added silence.
    both.insert(both.end(), 1920, 0);
    both.push_back(3);
    EXPECT_EQ(ac::join_pcm_with_gap(a, b), both);
    EXPECT_EQ(ac::join_pcm_with_gap(a, none), a);
    EXPECT_EQ(ac::join_pcm_with_gap(none, b), b);
    EXPECT_TRUE(ac::join_pcm_with_gap(none, none).empty());
}

TEST(AudioCodecPrepare, ShortClipsAreLeftAlone) {
    const ac::Pcm16 in(255, 20000);
    EXPECT_EQ(ac::prepare_speech_for_clock(in), in);

    // At 256 samples the processing applies: fade-in 128, fade-out 128.
    ac::Pcm16 dc(256, 1000);
    dc[100] = 2000;  // mean 1003.9...; x = 996.09 at 100, -3.9 elsewhere
    auto out = ac::prepare_speech_for_clock(dc);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out.back(), 0);
    // The peak of 996 asks for a gain of about 25 and is capped at 4. The result, 3112.8, is
    // rounded to 3113 and stays well below the limiter's knee.
    EXPECT_EQ(out[100], std::lround(996.09375 * 4 * 100 / 128));  // gain 4, fading in
}

TEST(AudioCodecPrepare, GainFollowsThePeak) {
    // Zero-mean: one spike of +peak and one of -peak, a probe of +/-100.
    struct Case {
        double peak;
        int probe;  // 100 after the gain
    };
    // 400 and 26500 are the borders where the gain is still 1. 1000 hits the cap of 4, 12500 gets
    // 25000 / 12500 = 2, and 30000 gets 25440 / 30000 = 0.848, which takes the probe from 100 to
    // 85.
    const Case cases[] = {{300, 100}, {400, 100}, {1000, 400}, {12500, 200}, {25000, 100}, {26500, 100},
                          {30000, 85}};
    for (const auto& c : cases) {
        ac::Pcm16 s(2000, 0);
        s[700] = static_cast<std::int16_t>(c.peak);
        s[701] = static_cast<std::int16_t>(-c.peak);
        // The probes sit beyond the 128-sample fade-in and before the fade-out, which starts at
        // 1808, so they show the gain alone.
        s[1000] = 100;
        s[1001] = -100;
        auto out = ac::prepare_speech_for_clock(s);
        EXPECT_EQ(out[1000], c.probe) << c.peak;
        EXPECT_EQ(out[1001], -c.probe) << c.peak;
    }
}

TEST(AudioCodecPrepare, LimitsAndFadesLoudSpeech) {
    ac::Pcm16 loud(4000);
    // The mean is -0.5, so after centring each sample has magnitude 32767.5. The gain brings that
    // to 25440, and the limiter to about 24719, between the two bounds checked below.
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 ? 32767 : -32768;
    auto out = ac::prepare_speech_for_clock(loud);
    for (auto v : out) {
        ASSERT_NE(v, -32768);
        ASSERT_LT(std::abs(v), 26500);
    }
    EXPECT_EQ(out.back(), 0);
    EXPECT_EQ(out.front(), 0);
    EXPECT_GT(std::abs(out[2000]), 21200);  // soft knee, not a hard clip
}

TEST(AudioCodecPrepare, WavToClockClip) {
    const auto speech = sine(3000, 300, 16000, 5000);
    const auto wav16k = ac::write_wav_pcm16(16000, speech);
    auto clip = ac::wav_to_clock_adpcm(wav16k);
    ASSERT_TRUE(clip);
    // The input is already at 16 kHz, so the clip must be exactly the preparation followed by the
    // coder, with no resampling between them.
    EXPECT_EQ(*clip, ac::encode_ima_adpcm(ac::prepare_speech_for_clock(speech)));

    // 48 kHz input comes out at 16 kHz: a third of the samples.
    auto clip48 = ac::wav_to_clock_adpcm(ac::write_wav_pcm16(48000, sine(4800, 300, 48000, 5000)));
    ASSERT_TRUE(clip48);
    // 1600 samples at two per byte, after the four-byte header.
    EXPECT_EQ(clip48->size(), 4u + 1600 / 2);

    // A prefix goes first, with the gap.
    const ac::Pcm16 chime(501, 300);
    auto with_prefix = ac::wav_to_clock_adpcm(wav16k, chime);
    ASSERT_TRUE(with_prefix);
    // The prefix is joined after the speech has been prepared, so the chime is neither levelled
    // nor faded.
    EXPECT_EQ(*with_prefix, ac::encode_ima_adpcm(ac::join_pcm_with_gap(chime, ac::prepare_speech_for_clock(speech))));
    // 501 + 1920 + 3000 is odd, so the coder repeats the last sample to fill its final byte and
    // the decoder returns one more.
    EXPECT_EQ(ac::decode_ima_adpcm(*with_prefix)->size(), 501u + 1920 + 3000 + 1);

    auto bad = ac::wav_to_clock_adpcm(std::vector<std::uint8_t>(10, 0));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Invalid RIFF/WAVE header");
}

TEST(AudioCodecResample, MatchesTheReferenceAtEveryRate) {
    namespace ref = vantrel::media::reference;
    // The common rates, plus rates whose weights repeat every 4 or 16 output
    // samples (20000, 17000) and the ends of the accepted range.
    const std::uint32_t rates[] = {4000,  8000,  11025, 12000, 17000, 20000, 22050,
                                   24000, 32000, 44100, 48000, 96000, 192000};
    // The shortest lengths make the filter window reach past both ends at once; 4097 and 48001 are
    // long enough to contain full-scale bursts.
    const std::size_t lengths[] = {2, 3, 5, 7, 9, 31, 127, 1001, 4097, 48001};
    for (const std::uint32_t rate : rates) {
        for (const std::size_t n : lengths) {
            // Both seeds give the same pitch but different loudness, 5000 and 20000.
            for (const std::uint32_t seed : {1u, 6u}) {
                const auto in = ref::test_audio(n, rate, seed);
                auto out = ac::resample_pcm16_to_16k(rate, in);
                ASSERT_TRUE(out);
                ASSERT_EQ(*out, ref::resample_to_16k(rate, in)) << rate << " Hz, " << n << " samples, seed " << seed;
            }
        }
    }
    // Neighbours whose mean is a half, up and down: the rounding of halves.
    const ac::Pcm16 halves = {0, 1, 0, -1, 0, 3, -6, 32767, 32766, -32768, -32767, 5, 4};
    for (const std::uint32_t rate : rates)
        EXPECT_EQ(*ac::resample_pcm16_to_16k(rate, halves), ref::resample_to_16k(rate, halves)) << rate;
}

TEST(AudioCodecPrepare, MatchesTheReference) {
    namespace ref = vantrel::media::reference;
    // Around the 256-sample threshold and the fade lengths (128 in, up to 192
    // out), at loudness levels that take each gain branch and the knee.
    for (const std::size_t n : {255u, 256u, 257u, 300u, 319u, 320u, 321u, 1001u, 48001u}) {
        // The loudness of test_audio depends on seed % 7, so seeds 0 to 6 go through all its
        // levels.
        for (std::uint32_t seed = 0; seed < 7; ++seed) {
            const auto in = ref::test_audio(n, 16000, seed);
            EXPECT_EQ(ac::prepare_speech_for_clock(in), ref::prepare_speech_for_clock(in)) << n << " " << seed;
        }
    }
    // Short clips are worked out sample by sample; long ones with few distinct
    // values go through a table of the levelling.
    for (const double level : {0.0, 0.5, 300.0, 401.0, 12500.0, 25000.5, 40000.0}) {
        // The small i % 3 term keeps level 0 from being plain silence, and 40000 is clipped to
        // full scale. Each level runs at a short and a long length, so both ways of working must
        // agree with the reference.
        for (const std::size_t n : {777u, 100001u}) {
            ac::Pcm16 s(n);
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = static_cast<std::int16_t>(std::clamp(level * std::sin(0.05 * i) + (i % 3), -32768.0, 32767.0));
            EXPECT_EQ(ac::prepare_speech_for_clock(s), ref::prepare_speech_for_clock(s)) << level << " " << n;
        }
    }
}
