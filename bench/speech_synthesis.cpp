// Synthesis through pelk-speech as the application runs it (one process per
// text): wall time per second of speech produced (s_per_speech_s; below 1 is
// faster than real time).
#include <benchmark/benchmark.h>

#include <string>

#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantrel;

void BM_PelkSpeechSynthesize(benchmark::State& state) {
    testing::TempHome home;
    const std::string out = (home.path() / "out.wav").string();
    const std::string text = state.range(0) == 0
                                 ? "Hello there, the meeting starts in ten minutes."
                                 : "Hello there. Your build finished without errors, all tests passed, and the "
                                   "release notes are ready for review. The next meeting starts in ten minutes, so "
                                   "there is time for a short break before it begins.";
    double speech_seconds = 0;
    for (auto _ : state) {
        auto p = testing::run_pelk_speech_process({"synthesize", text, out, "auto", "185", "en-US"});
        if (p.out.find("\"ok\":true") == std::string::npos) {
            state.SkipWithError("synthesis failed");
            break;
        }
        speech_seconds += static_cast<double>(std::filesystem::file_size(out) - 44) / 32000.0;
    }
    state.counters["s_per_speech_s"] =
        benchmark::Counter(speech_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["speech_s"] = speech_seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PelkSpeechSynthesize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
