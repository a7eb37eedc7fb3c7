#pragma once
// Reading recordings of any format libsndfile knows (WAV, AIFF, FLAC, ...):
// the stand-in for the system's audio file reader. Channels are averaged to
// one; the rate stays the file's.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/result.hpp"

namespace vantrel::platform {

struct AudioFileData {
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;  // mono
};

// Most frames a recording may hold: about 35 minutes at 16 kHz, 64 MiB of
// samples. Longer files are refused before anything is allocated.
inline constexpr std::uint64_t kMaxRecordingFrames = std::uint64_t{1} << 25;
inline constexpr int kMaxRecordingChannels = 64;

// Error codes: "could_not_read_recording" (cannot be opened or read as
// audio; the message is libsndfile's) and "invalid_recording_buffer" (no
// frames, too many frames or channels, or a rate outside 1..384000).
Result<AudioFileData> read_audio_file(const std::filesystem::path& path);
// The same from an open descriptor, read from its current position; the
// descriptor stays open.
Result<AudioFileData> read_audio_fd(int fd);

}  // namespace vantrel::platform
