/*
 * Builds WAV files byte by byte in a temporary home and checks what read_audio_file makes of them:
 * exact samples for mono, one averaged sample per stereo frame, and an error code for refused
 * input. Some tests patch the 44-byte header from wav_bytes by offset, so its layout must not
 * shift.
 */
#include "platform/audio_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::platform {
namespace {

// A mono 16-bit PCM WAV, written here by hand: the platform sees no codecs.
std::string wav_bytes(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
    // Appends the low n bytes of v, lowest first, whatever the host's byte order: 22050 (0x5622)
    // with n = 4 becomes 22 56 00 00.
    auto le = [](std::string& out, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::string w = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: six samples make 12 data bytes, so 48 is
    // written.
    le(w, 36 + data, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, 1, 2);
    le(w, rate, 4);
    le(w, rate * 2, 4);
    le(w, 2, 2);
    le(w, 16, 2);
    w += "data";
    le(w, data, 4);
    for (auto s : samples) le(w, static_cast<std::uint16_t>(s), 2);
    return w;
}

TEST(AudioFile, ReadsMonoExactly) {
    testing::TempHome home;
    testing::write_file(home.path() / "a.wav", wav_bytes(22050, {0, 1, -1, 32767, -32768, 1234}));
    auto r = read_audio_file(home.path() / "a.wav");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sample_rate, 22050u);
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{0, 1, -1, 32767, -32768, 1234}));
}

TEST(AudioFile, MixesChannels) {
    testing::TempHome home;
    // Stereo 8 kHz: (100, 300) and (-32768, -32768).
    std::string w = wav_bytes(8000, {0, 0, 0, 0});
    // Four mono samples and two stereo frames both take 8 data bytes, so the size fields stay
    // right and only the format fields change.
    w[22] = 2;                          // channels
    w[28] = 0x00; w[29] = 0x7D;         // byte rate 32000
    w[32] = 4;                          // block align
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // byte.
    std::string data = std::string("\x64\x00\x2c\x01\x00\x80\x00\x80", 8);
    w.replace(44, 8, data);
    testing::write_file(home.path() / "s.wav", w);
    auto r = read_audio_file(home.path() / "s.wav");
    ASSERT_TRUE(r) << r.error().text();
    // (100 + 300) / 2 is 200. The second pair sums to -65536, which does not fit in 16 bits, so
    // the mix needs a wider type.
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{200, -32768}));
}

TEST(AudioFile, Refusals) {
    testing::TempHome home;
    testing::write_file(home.path() / "text.wav", "hello, not audio");
    // A well-formed header with no samples gets a different code from a file that cannot be read
    // as audio.
    testing::write_file(home.path() / "empty.wav", wav_bytes(16000, {}));
    ::mkfifo((home.path() / "fifo").c_str(), 0600);
    struct Case {
        std::filesystem::path path;
        const char* code;
    } cases[] = {
        {home.path() / "missing.wav", "could_not_read_recording"},
        {home.path() / "text.wav", "could_not_read_recording"},
        {home.path() / "empty.wav", "invalid_recording_buffer"},
        {home.path(), "could_not_read_recording"},
        {home.path() / "fifo", "could_not_read_recording"},  // and no hang
    };
    for (const auto& c : cases) {
        auto r = read_audio_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code(), c.code) << c.path;
    }
}

TEST(AudioFile, FrameLimit) {
    // A header claiming more frames than allowed is refused before reading;
    // a WAV's frame count follows its data size.
    testing::TempHome home;
    std::string w = wav_bytes(16000, {1, 2});
    const std::uint32_t claimed = static_cast<std::uint32_t>(kMaxRecordingFrames + 1) * 2;
    for (int i = 0; i < 4; ++i) w[40 + i] = static_cast<char>(claimed >> (8 * i));
    // The file really holds the claimed bytes, zero-filled, so the refusal cannot be blamed on
    // truncated data.
    w.resize(44 + static_cast<std::size_t>(kMaxRecordingFrames + 1) * 2);
    testing::write_file(home.path() / "long.wav", w);
    auto r = read_audio_file(home.path() / "long.wav");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid_recording_buffer");
    // Drops exactly one frame, which shows that the limit itself is still accepted.
    w.resize(44 + static_cast<std::size_t>(kMaxRecordingFrames) * 2);
    const std::uint32_t fits = static_cast<std::uint32_t>(kMaxRecordingFrames) * 2;
    for (int i = 0; i < 4; ++i) w[40 + i] = static_cast<char>(fits >> (8 * i));
    testing::write_file(home.path() / "long.wav", w);
    auto ok = read_audio_file(home.path() / "long.wav");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->samples.size(), kMaxRecordingFrames);
}

}  // namespace
}  // namespace vantrel::platform
