// The whole clip path (WAV -> 16 kHz -> levelled -> IMA-ADPCM) gives exactly
// the bytes it gave before it was made fast.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/clock_clip.hpp"
#include "media/reference_audio.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"

namespace ac = vantrel::media;
namespace ref = vantrel::media::reference;

namespace {

// 16000 is among the rates so that the path without resampling is compared as well.
constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000};

// A 16-bit PCM WAV with `channels` interleaved channels, each channel a
// differently seeded signal.
std::vector<std::uint8_t> multichannel_wav(std::uint32_t rate, std::uint32_t channels, std::size_t frames) {
    std::vector<ac::Pcm16> parts;
    for (std::uint32_t c = 0; c < channels; ++c) parts.push_back(ref::test_audio(frames, rate, 40 + c));
    ac::Pcm16 interleaved;
    for (std::size_t f = 0; f < frames; ++f)
        for (const auto& p : parts) interleaved.push_back(p[f]);
    // The writer produces a mono header, so the channel count at offset 22 and the bytes per frame
    // at offset 32 are patched afterwards. Six channels give 6 and 12. Writing the low byte alone
    // is enough while both values stay below 256, as they do for the channel counts used here.
    auto wav = ac::write_wav_pcm16(rate, interleaved);
    const std::uint16_t align = static_cast<std::uint16_t>(2 * channels);
    wav[22] = static_cast<std::uint8_t>(channels);
    wav[32] = static_cast<std::uint8_t>(align);
    return wav;
}

// Chains the reference steps in the order the real path must follow: resample, level, encode.
// Audio already at 16 kHz skips the resampler, and so does a clip of fewer than two samples,
// whatever its rate.
ac::ClockAdpcmClip reference_clip(std::uint32_t rate, const ac::Pcm16& samples) {
    const ac::Pcm16 at16k = rate == 16000 || samples.size() < 2 ? samples : ref::resample_to_16k(rate, samples);
    return ref::encode_ima_adpcm(ref::prepare_speech_for_clock(at16k));
}

}  // namespace

TEST(AudioCodecClockClip, MatchesTheReferenceAtEveryRate) {
    for (const std::uint32_t rate : kRates) {
        for (const std::size_t n : {1u, 2u, 3u, 255u, 257u, 769u, 4801u, 30001u}) {
            // The length doubles as the seed, so the lengths differ in their signal as well as in
            // where it stops. Odd lengths matter because the coder packs two samples into a byte.
            const auto samples = ref::test_audio(n, rate, n);
            auto clip = ac::wav_to_clock_adpcm(ac::write_wav_pcm16(rate, samples));
            ASSERT_TRUE(clip) << rate << " " << n;
            ASSERT_EQ(*clip, reference_clip(rate, samples)) << rate << " Hz, " << n << " samples";
        }
    }
}

// Fingerprints of the clips the first implementation made; they hold the
// bytes even if this file's reference were changed along with the code.
TEST(AudioCodecClockClip, GoldenFingerprints) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t channels;
        std::size_t frames;
        std::uint64_t fnv1a;
    };
    // Each value depends on the generated input as much as on the codec: a change to the test
    // signal or to its seeds makes the whole table stale even if the audio code is untouched.
    const Case cases[] = {
        {8000, 1, 12345, 0xf5a97177f721fef8ull},  {11025, 1, 17001, 0x42ecbb7b52b0e2baull},
        {16000, 1, 24001, 0x0a5717609a0eadefull}, {22050, 1, 33075, 0x79071db6c20dffa0ull},
        {24000, 1, 36001, 0x5f121d26f892852bull}, {32000, 1, 48003, 0x3fdf1587718b2f60ull},
        {44100, 1, 66151, 0x9dcef050a006edceull}, {48000, 1, 72001, 0xc4375bfe3f4b7244ull},
        {96000, 1, 144005, 0x3701398cf5bf870bull}, {44100, 2, 44101, 0x0f627205eda53bfeull},
        {48000, 2, 48001, 0xd84a93199c90f055ull}, {22050, 6, 9999, 0xd349016bbaf4b484ull},
    };
    for (const auto& c : cases) {
        // Mono signals are seeded with the rate, while multichannel ones use seeds from 40
        // upwards, one per channel. Both choices are baked into the fingerprints.
        const auto wav = c.channels == 1 ? ac::write_wav_pcm16(c.rate, ref::test_audio(c.frames, c.rate, c.rate))
                                         : multichannel_wav(c.rate, c.channels, c.frames);
        auto clip = ac::wav_to_clock_adpcm(wav);
        ASSERT_TRUE(clip);
        EXPECT_EQ(ref::fnv1a(*clip), c.fnv1a) << c.rate << " Hz, " << c.channels << " channels";
    }
}

// The resampler and the levelling alone: the coder can absorb a one-off
// difference in a sample, so their outputs are pinned on their own.
TEST(AudioCodecClockClip, GoldenFingerprintsOfTheSteps) {
    // Writes each sample low byte first, so the hash does not depend on the byte order of the
    // machine. Going through uint16 keeps the shift on a non-negative value: -2 becomes FE FF.
    const auto bytes_of = [](const ac::Pcm16& s) {
        std::vector<std::uint8_t> b;
        for (const std::int16_t v : s) {
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF));
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        }
        return b;
    };
    struct Case {
        std::uint32_t rate;
        std::size_t n;
        std::uint64_t resampled;
        std::uint64_t prepared;
    };
    const Case cases[] = {
        {8000, 12345, 0x561cf9ff14b3816dull, 0x4554c529095bdd5dull},
        {11025, 17001, 0xa15cdc6ae0094c49ull, 0x4155de9505113980ull},
        {22050, 33075, 0xa26c7f75628baf03ull, 0xc9aa256a5f6bf836ull},
        {24000, 36001, 0x06eabe69ad3d67d3ull, 0xe6f3b6a2694195bbull},
        {32000, 48003, 0x4430bb048a5c085aull, 0xf2ac4706b2c615e9ull},
        {44100, 66151, 0x6a1a840c1f8ee168ull, 0x42a8d128b77acaffull},
        {48000, 72001, 0xdecfcc646a523b75ull, 0x6ca2c93f77c1c9fcull},
        {96000, 144005, 0x46dcfc7993f7116full, 0xc8c152531fa34649ull},
    };
    for (const auto& c : cases) {
        // The seed is the rate plus one, so these signals are not the ones behind the clip
        // fingerprints.
        auto at16k = ac::resample_pcm16_to_16k(c.rate, ref::test_audio(c.n, c.rate, c.rate + 1));
        ASSERT_TRUE(at16k);
        EXPECT_EQ(ref::fnv1a(bytes_of(*at16k)), c.resampled) << c.rate;
        // Levelling is fed the resampled output, so a resampler change will normally upset both
        // checks. If this one alone fails, the cause is in the levelling.
        EXPECT_EQ(ref::fnv1a(bytes_of(ac::prepare_speech_for_clock(*at16k))), c.prepared) << c.rate;
    }
}
