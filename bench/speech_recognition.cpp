// The text-side costs of recognition: laying out an hour-long transcript in
// paragraphs, reading the engine's JSON, and a cloud recognition round trip
// of a 2.79 s clip against the fake cloud on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/cloud_sim.hpp"
#include "speech/helper_response.hpp"
#include "speech/transcribe.hpp"
#include "speech/transcript_layout.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace vantrel;

void BM_FormatTranscriptParagraphs(benchmark::State& state) {
    std::string text;
    for (int i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i)
        text += i % 3 ? "This sentence has a number 3.5 in it. " : "这是一个中文句子。";
    for (auto _ : state) benchmark::DoNotOptimize(speech::format_transcript_paragraphs(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FormatTranscriptParagraphs)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_ReadHelperResponse(benchmark::State& state) {
    const std::string text =
        R"({"ok":true,"text":"go forward ten meters","locale":"en-US","on_device":true,"status":"authorized"})";
    for (auto _ : state) benchmark::DoNotOptimize(speech::read_helper_response(text));
}
BENCHMARK(BM_ReadHelperResponse);

void BM_CloudTranscribe(benchmark::State& state) {
    testing::TempHome home;
    sim::CloudSim cloud;
    cloud.add_account({"u", "a@b", "pw", "A", 1'000'000'000, {}});
    cloud.add_session("tok", "a@b");
    cloud.peer().keep_bodies(false);  // the log would grow by a clip a call
    const auto wav = testing::goforward_wav(home.path());
    settings::DesktopSettings s;
    s.asr_mode = settings::AsrMode::vantrel_cloud;
    s.asr_locale = "en-US";
    s.cloud_base_url = cloud.base_url();
    s.cloud_api_token = "tok";
    for (auto _ : state) {
        auto r = speech::transcribe_audio_file(s, wav);
        if (!r) state.SkipWithError(r.error().text().c_str());
        cloud.clear_requests();
    }
}
BENCHMARK(BM_CloudTranscribe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
