#pragma once
// One recognition of a recording file on the recogniser table in use: the
// file is read, brought to 16 kHz mono and fed to one task in chunks, with the
// deadline checked between chunks. A task past its deadline is cancelled and
// its partial text kept.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech_recognizer.hpp"
#include "util/result.hpp"

namespace vantrel::speech_common {

inline constexpr std::chrono::milliseconds kRecognitionTimeout{30000};
// A quarter second of 16 kHz audio per chunk.
inline constexpr std::size_t kRecognitionChunkSamples = 4000;

struct RecognitionResult {
    std::optional<std::string> text;   // the latest non-empty text
    std::optional<std::string> error;  // the latest non-empty error text
    bool timed_out = false;            // the deadline passed; `error` is then "recognition_timeout"
};

// The recording as 16 kHz mono. Errors (code and message alike):
// "could_not_read_recording", "invalid_recording_buffer".
Result<std::vector<std::int16_t>> load_recording_16k(const std::filesystem::path& path);

// Runs one task. A route without a recogniser gives neither text nor error
// and leaves the file unread.
RecognitionResult recognize_recording(const platform::SpeechRecognizerBackend& backend, const std::string& locale,
                                      const std::filesystem::path& path, platform::SpeechTaskRoute route,
                                      std::chrono::milliseconds timeout = kRecognitionTimeout);

}  // namespace vantrel::speech_common
