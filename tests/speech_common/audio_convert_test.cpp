/*
 * Converts WAV files in a temporary folder to 16 kHz mono and inspects what lands on disk. The
 * main test assembles a stereo input byte by byte, then reads the result twice: through the WAV
 * parser for rate and samples, and as raw bytes for the header. The failure test covers bad input,
 * absent input and an absent output folder.
 */
#include "speech_common/audio_convert.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "media/wav.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace vantrel::speech_common {
namespace {

// Uses EXPECT because ASSERT needs a function returning void. A file that does not parse fails the
// test and yields an empty WavAudio.
media::WavAudio read_wav(const std::filesystem::path& p) {
    std::string bytes = testing::read_file(p);
    auto wav = media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(wav) << wav.error().text();
    return wav ? *wav : media::WavAudio{};
}

TEST(AudioConvert, WritesSixteenKilohertzMono) {
    testing::TempHome home;
    // 22050 Hz stereo, as espeak-ng might write it: left 1000, right 3000.
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                     1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
    const std::uint32_t frames = 2205;
    const std::uint32_t data_len = frames * 4;
    // 2205 frames of 4 bytes are 8820, written lowest byte first as 74 22 00 00. The RIFF size
    // above stays zero, and the conversion has to accept that.
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(data_len >> (8 * i)));
    for (std::uint32_t f = 0; f < frames; ++f) {
        wav.insert(wav.end(), {0xE8, 0x03, 0xB8, 0x0B});
    }
    testing::write_file(home.path() / "in.wav", std::string(wav.begin(), wav.end()));
    auto out = home.path() / "sub" / "out.wav";
    std::filesystem::create_directories(out.parent_path());
    auto written = convert_wav_to_16k_mono(home.path() / "in.wav", out);
    ASSERT_TRUE(written) << written.error().text();
    auto converted = read_wav(out);
    EXPECT_EQ(converted.sample_rate, 16000u);
    EXPECT_NEAR(static_cast<double>(converted.samples.size()), 1600.0, 2.0);
    // The two channels are averaged: (1000 + 3000) / 2 = 2000. Sample 800 lies mid-recording, away
    // from the resampler's edges.
    EXPECT_EQ(converted.samples[800], 2000);
    // The returned value is the size of the whole file: a 44-byte header and two bytes a sample.
    EXPECT_EQ(*written, 44 + 2 * converted.samples.size());
    // A mono 16-bit header: format 1, one channel, 16000 Hz, 16 bits.
    std::string bytes = testing::read_file(out);
    EXPECT_EQ(bytes.substr(20, 4), std::string("\x01\x00\x01\x00", 4));
    EXPECT_EQ(bytes.substr(24, 4), std::string("\x80\x3e\x00\x00", 4));
    EXPECT_EQ(bytes.substr(34, 2), std::string("\x10\x00", 2));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // Only the owner may read or write the output.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AudioConvert, Failures) {
    testing::TempHome home;
    testing::write_file(home.path() / "junk.wav", "RIFF....not a wave");
    EXPECT_EQ(convert_wav_to_16k_mono(home.path() / "junk.wav", home.path() / "o.wav").error().text(),
              "Invalid RIFF/WAVE header");
    EXPECT_FALSE(convert_wav_to_16k_mono(home.path() / "missing.wav", home.path() / "o.wav"));
    testing::goforward_wav(home.path());
    // The output folder must exist.
    EXPECT_FALSE(convert_wav_to_16k_mono(home.path() / "goforward.wav", home.path() / "no" / "dir" / "o.wav"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "o.wav"));
}

}  // namespace
}  // namespace vantrel::speech_common
