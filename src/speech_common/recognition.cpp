/*
 * Drives one recogniser task from start to finish over a whole recording. The task is started
 * before the file is read, then fed in chunks and finished, and each exit after the start releases
 * it through the guard. Failures are told in the result record, together with whatever partial
 * text the task has so far.
 */
#include "speech_common/recognition.hpp"

#include <algorithm>

#include "media/resample.hpp"
#include "platform/audio_file.hpp"

namespace vantrel::speech_common {
namespace {

// An empty value leaves the slot as it was, so the record never holds an empty string from here.
void keep_if_set(std::optional<std::string>& slot, std::string value) {
    if (!value.empty()) slot = std::move(value);
}

// Releases the task however the run ends.
struct TaskGuard {
    const platform::SpeechRecognizerBackend& backend;
    platform::SpeechTask* task;
    ~TaskGuard() { backend.release(task); }
};

}  // namespace

Result<std::vector<std::int16_t>> load_recording_16k(const std::filesystem::path& path) {
    auto audio = platform::read_audio_file(path);
    if (!audio) return std::move(audio).error();
    auto pcm = media::resample_pcm16_to_16k(audio->sample_rate, audio->samples);
    if (!pcm) return make_error("invalid_recording_buffer", "invalid_recording_buffer");
    return std::move(*pcm);
}

RecognitionResult recognize_recording(const platform::SpeechRecognizerBackend& backend, const std::string& locale,
                                      const std::filesystem::path& path, platform::SpeechTaskRoute route,
                                      std::chrono::milliseconds timeout) {
    RecognitionResult result;
    std::string error;
    platform::SpeechTask* task = backend.start_task(locale.c_str(), route, &error);
    if (!task) {
        keep_if_set(result.error, std::move(error));
        return result;
    }
    // Made only after the null check, so release always gets a real task.
    TaskGuard guard{backend, task};
    // The clock starts before the file is loaded, so slow reading and resampling use up the same
    // allowance as recognition.
    const std::int64_t deadline = backend.now_ms() + timeout.count();

    auto samples = load_recording_16k(path);
    if (!samples) {
        result.error = samples.error().code();
        return result;
    }
    // The partial text is fetched here, while the task is still alive; the guard releases it when
    // the caller returns.
    auto timed_out = [&] {
        if (backend.now_ms() < deadline) return false;
        keep_if_set(result.text, backend.hypothesis(task));
        result.error = "recognition_timeout";
        result.timed_out = true;
        return true;
    };
    const auto& pcm = *samples;
    // The last chunk may be short: 10000 samples are fed as 4000, 4000 and 2000.
    for (std::size_t at = 0; at < pcm.size(); at += kRecognitionChunkSamples) {
        if (timed_out()) return result;
        const std::size_t n = std::min(kRecognitionChunkSamples, pcm.size() - at);
        if (!backend.feed(task, pcm.data() + at, n, &error)) {
            keep_if_set(result.text, backend.hypothesis(task));
            keep_if_set(result.error, std::move(error));
            return result;
        }
    }
    // The loop tests the deadline only before a chunk, so this covers the time spent in the last
    // feed. It is also the only test for a recording without samples.
    if (timed_out()) return result;
    std::string text;
    if (!backend.finish(task, &text, &error)) {
        keep_if_set(result.text, backend.hypothesis(task));
        keep_if_set(result.error, std::move(error));
        return result;
    }
    keep_if_set(result.text, std::move(text));
    return result;
}

}  // namespace vantrel::speech_common
