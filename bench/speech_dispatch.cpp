// The application's synthesis entry: text to a 16 kHz WAV through the local
// voice (pelk-speech and espeak-ng, one process per text), and the cloud
// route's audio conversion of a 10 s MP3 (in memory, and end to end against
// the loopback fake cloud) as multiples of real time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "media/cloud_audio.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "speech/synthesis.hpp"
#include "speech/tts_cloud.hpp"
#include "speech/tts_helper.hpp"
#include "support/encoded_audio.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantrel;

// Both the length of the encoded tone and the numerator of the x_realtime counters, so clip and
// ratio stay in step.
constexpr double kMp3Seconds = 10.0;

std::string ten_second_mp3() {
    return testing::encode_audio(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 24000, 1,
                                 testing::tone(24000, 1, kMp3Seconds));
}

// 60 characters.
constexpr const char* kSentence = "The build settles cleanly; your craft is ready for the next.";
// Counts bytes, not characters, so the sentence has to stay plain ASCII for the 60 in the
// benchmark's name to hold.
static_assert(std::char_traits<char>::length(kSentence) == 60);

void BM_LocalSynthesis60Chars(benchmark::State& state) {
    testing::TempHome home;
    ::setenv(speech::kSpeechHelperEnv, testing::pelk_speech_binary().c_str(), 1);
    settings::DesktopSettings s;
    s.tts_mode = settings::TtsMode::macos;
    s.tts_voice = "Samantha";
    double speech_seconds = 0;
    for (auto _ : state) {
        auto r = speech::synthesize_speech_wav(kSentence, s);
        if (!r) {
            // SkipWithError does not leave the loop body; the break keeps the failed result from
            // being dereferenced below.
            state.SkipWithError(r.error().text().c_str());
            break;
        }
        // Skips the 44-byte WAV header; 16,000 samples of 2 bytes make 32,000 bytes a second, so a
        // 32,044-byte WAV counts as 1.0 s.
        speech_seconds += static_cast<double>(r->wav.size() - 44) / 32000.0;
    }
    // Mean speech length per text; the floor of 1 avoids dividing by zero.
    state.counters["speech_s"] = speech_seconds / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
// Wall time, because the helper processes' CPU time is not charged to this one.
BENCHMARK(BM_LocalSynthesis60Chars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranscodeMp3TenSeconds(benchmark::State& state) {
    const std::string body = ten_second_mp3();
    // A view into body, which must outlive the loop.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    for (auto _ : state) benchmark::DoNotOptimize(media::transcode_cloud_audio_to_wav(bytes, "audio/mpeg"));
    // Multiplied by the iterations and divided by the elapsed time: 10 s of audio converted in 50
    // ms gives 200.
    state.counters["x_realtime"] = benchmark::Counter(kMp3Seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TranscodeMp3TenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloudTtsTenSecondMp3(benchmark::State& state) {
    sim::CloudSim cloud;
    sim::CloudTtsBehaviour b;
    b.token = "tok";
    // Encoded once, before timing starts.
    b.audio = ten_second_mp3();
    sim::serve_cloud_tts(cloud, b);
    cloud.peer().keep_bodies(false);
    settings::DesktopSettings s;
    s.cloud_base_url = cloud.base_url();
    // Matches b.token above; change both together.
    s.cloud_api_token = "tok";
    for (auto _ : state) {
        auto r = speech::synthesize_with_cloud_tts("Hello there", s, std::nullopt);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(kMp3Seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CloudTtsTenSecondMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
