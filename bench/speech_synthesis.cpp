// Synthesis through pelk-speech as the application runs it (one process per
// text): wall time per second of speech produced (s_per_speech_s; below 1 is
// faster than real time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.hpp"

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

// pelk-speech synthesize against espeak-ng -w alone on the same 60-character
// sentence, asked alternately in the same run: what the helper adds to the
// synthesiser (its start, the voice choice, the conversion to 16 kHz). Arg:
// the voice asked for ("Samantha" names a table voice; "auto" chooses one).
void BM_PelkSpeechOverEspeak(benchmark::State& state) {
    testing::TempHome home;
    const std::string out = (home.path() / "out.wav").string();
    const std::string raw = (home.path() / "raw.wav").string();
    const std::string text = "Your build finished and every test passed; time for a break.";
    const std::string voice = state.range(0) == 0 ? "Samantha" : "auto";
    std::vector<double> helper_ms, espeak_ms;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = clock::now();
        auto p = testing::run_pelk_speech_process({"synthesize", text, out, voice, "185", "en-US"});
        auto t1 = clock::now();
        auto e = platform::run_process(
            {.argv = {"/usr/bin/espeak-ng", "-v", "en-us", "-s", "185", "-w", raw, "--", text},
             .timeout = std::chrono::seconds(60)});
        auto t2 = clock::now();
        if (p.out.find("\"ok\":true") == std::string::npos || !e || !e->success()) {
            state.SkipWithError("synthesis failed");
            break;
        }
        helper_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        espeak_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (helper_ms.empty()) return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["text_chars"] = static_cast<double>(text.size());
    state.counters["pelk_speech_ms_median"] = median(helper_ms);
    state.counters["espeak_ng_ms_median"] = median(espeak_ms);
    state.counters["ratio_median"] = median(helper_ms) / median(espeak_ms);
}
BENCHMARK(BM_PelkSpeechOverEspeak)->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
