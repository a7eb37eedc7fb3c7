// In-process transcription speed on pocketsphinx-testdata's "go forward ten
// meters" (2.79 s), as a multiple of real time (x_realtime). The first call
// loads the model (reported once as model_load_ms); later calls reuse it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "speech/inproc/pelk_speech.h"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantrel;

void BM_InprocTranscribe(benchmark::State& state) {
    testing::TempHome home;
    const auto wav = testing::goforward_wav(home.path());
    const double seconds = static_cast<double>(testing::goforward_samples().size()) / 16000.0;
    const auto cold_start = std::chrono::steady_clock::now();
    pelk_speech_free_cstr(pelk_speech_transcribe_json(wav.c_str(), "en-US"));
    const double load_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start).count();
    for (auto _ : state) {
        char* out = pelk_speech_transcribe_json(wav.c_str(), "en-US");
        if (!out || std::string(out).find(testing::kGoForwardText) == std::string::npos)
            state.SkipWithError("recognition failed");
        pelk_speech_free_cstr(out);
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["model_load_ms"] = load_ms;
}
BENCHMARK(BM_InprocTranscribe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
