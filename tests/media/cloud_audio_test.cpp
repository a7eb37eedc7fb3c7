// Cloud audio replies to the clock's 16 kHz mono WAV: WAV read directly,
// everything else decoded by libsndfile.
#include "media/cloud_audio.hpp"

#include <gtest/gtest.h>

#include "support/encoded_audio.hpp"
#include "media/wav.hpp"

namespace vantrel::media {
namespace {

namespace codec = media;

// The span borrows the string's storage, so the string must outlive it. The length comes from
// size(), so zero bytes inside encoded audio do not cut it short.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CloudAudio, WavIsReadDirectlyAndPinned) {
    // Four samples at 16 kHz pass through unchanged.
    const std::vector<std::int16_t> pcm = {0, 1000, -1000, 32767};
    const auto wav = codec::write_wav_pcm16(16000, pcm);
    // The content type does not mention WAV, so the bytes themselves must select the WAV reader.
    // Comparing the complete file also shows that neither the header nor the sample levels change
    // on this path.
    auto out = transcode_cloud_audio_to_wav(wav, "application/octet-stream");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, wav);

    // 8 kHz goes up to 16 kHz: twice the samples.
    const auto low = codec::write_wav_pcm16(8000, std::vector<std::int16_t>(800, 100));
    auto up = transcode_cloud_audio_to_wav(low, "audio/wav");
    ASSERT_TRUE(up);
    auto parsed = codec::parse_wav(*up);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sample_rate, 16000u);
    EXPECT_EQ(parsed->samples.size(), 1600u);
}

TEST(CloudAudio, WavContentTypeWithoutRiffFailsWithTheWavReader) {
    const std::string junk(100, 'x');
    // A WAV content type, matched without regard to case, is enough to select the WAV reader even
    // when the body lacks the RIFF mark. That is why the message is the reader's own and not one
    // from libsndfile.
    auto out = transcode_cloud_audio_to_wav(bytes_of(junk), "Audio/WAV");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "Invalid RIFF/WAVE header");
}

TEST(CloudAudio, CompressedFormatsDecode) {
    struct Case {
        const char* name;
        int format;
        int rate, channels;
        const char* content_type;
    } cases[] = {
        {"mp3 mono 24k", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 24000, 1, "audio/mpeg"},
        {"mp3 stereo 44.1k", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, ""},
        {"ogg vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, "audio/ogg"},
    };
    // The stereo row has no content type, so the format has to be found from the bytes. Its sample
    // count also proves the mixdown: one second left as two interleaved channels would give about
    // 32000 samples, far outside the tolerance below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoded = testing::encode_audio(c.format, c.rate, c.channels, testing::tone(c.rate, c.channels, 1.0));
        ASSERT_FALSE(encoded.empty());
        auto out = transcode_cloud_audio_to_wav(bytes_of(encoded), c.content_type);
        ASSERT_TRUE(out) << out.error().text();
        auto parsed = codec::parse_wav(*out);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->sample_rate, 16000u);
        // About one second (encoders add a little padding).
        EXPECT_NEAR(static_cast<double>(parsed->samples.size()), 16000.0, 1600.0);
        int peak = 0;
        for (auto s : parsed->samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 8000);  // the tone is there, at about half scale
        EXPECT_LT(peak, 24000);
    }
}

TEST(CloudAudio, UndecodableBodyNamesTheContentType) {
    const std::string junk = "this is not audio at all, just words";
    auto out = transcode_cloud_audio_to_wav(bytes_of(junk), "audio/mpeg");
    ASSERT_FALSE(out);
    // rfind with position 0 can match only at the start, so this is a prefix test. The text after
    // the colon is left open.
    EXPECT_EQ(out.error().text().rfind("libsndfile failed converting cloud TTS audio (audio/mpeg): ", 0), 0u)
        << out.error().text();
    // An empty body must be an error, not a WAV with no samples.
    auto empty = transcode_cloud_audio_to_wav({}, "audio/ogg");
    ASSERT_FALSE(empty);
}

}  // namespace
}  // namespace vantrel::media
