// "Transcribe and summarise" on a long recording: a 10- and a 60-minute
// 16 kHz WAV (about 19 and 115 MB) from the simulated clock's card, downloaded,
// converted, cut into 35 s pieces for the fake cloud's recognition and summed
// up by the rules (the Ollama address refuses at once). The fakes keep
// request heads only, so the pipeline is what is measured. Reports the wall
// time, how many times faster than real time the hour went, and how far the
// process's peak resident memory rose above where it stood before the run
// (peak_rss_growth_kib), with the 60-minute growth over the 10-minute one.
// Run a sanitizer build with ASAN_OPTIONS=quarantine_size_mb=1, or freed
// buffers count as resident.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/run.hpp"
#include "recorder_notes/minutes_pipeline.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/lan_http_sim.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

#include "process_stats.hpp"

namespace {

using namespace vantrel;

using bench::own_status_kib;
using bench::reset_own_peak;

long g_ten_minute_growth = -1;

void BM_MinutesPipeline(benchmark::State& state) {
    const auto minutes = static_cast<std::uint64_t>(state.range(0));
    testing::TempHome home;
    auto model = sim::make_clock_model();
    model->recorder.recordings.push_back(sim::SimRecording{
        .name = "LONG.wav", .format = "wav", .rate = 16000, .samples = minutes * 60 * 16000, .tone_hz = 440.0});
    model->recorder.recordings.push_back(
        sim::SimRecording{.name = "WARM.wav", .format = "wav", .rate = 16000, .samples = 50 * 16000, .tone_hz = 440.0});
    sim::LanHttpSim lan(model);
    lan.peer().keep_bodies(false);
    sim::CloudSim cloud;
    cloud.peer().keep_bodies(false);
    cloud.add_account(sim::CloudAccount{"u1", "a@b.test", "pw", "A", 1'000'000, nlohmann::json::array()});
    cloud.add_session("sess-1", "a@b.test");

    auto app_state = app::load_app_state();
    app_state->settings.write([&](settings::DesktopSettings& s) {
        s.clock_url = lan.base_url();
        s.asr_mode = settings::AsrMode::vantrel_cloud;
        s.cloud_fallback_to_local = false;
        s.cloud_api_token = "sess-1";
        s.cloud_base_url = cloud.base_url();
        s.ollama_base_url = sim::HttpPeer::unreachable_base_url();
    });
    const platform::EventSink sink;

    // One short run first, so first-use allocations do not count.
    (void)recorder_notes::recorder_transcribe_and_summarize(*app_state, sink, std::nullopt, "WARM.wav", false);

    long worst_growth = 0;
    double seconds = 0;
    for (auto _ : state) {
        const bool peak_reset = reset_own_peak();
        const long before = own_status_kib("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        auto r = recorder_notes::recorder_transcribe_and_summarize(*app_state, sink, std::nullopt, "LONG.wav", false);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
        const long peak = own_status_kib("VmHWM");
        if (peak_reset) worst_growth = std::max(worst_growth, peak - before);
    }
    state.counters["audio_minutes"] = static_cast<double>(minutes);
    state.counters["wall_s"] = seconds;
    state.counters["x_real_time"] = seconds > 0 ? static_cast<double>(minutes) * 60.0 / seconds : 0.0;
    state.counters["asr_requests"] = static_cast<double>(cloud.count("POST", "/api/v1/cloud/asr"));
    state.counters["peak_rss_growth_kib"] = static_cast<double>(worst_growth);
    if (minutes == 10) g_ten_minute_growth = worst_growth;
    if (minutes == 60 && g_ten_minute_growth > 0)
        state.counters["growth_vs_10min"] = static_cast<double>(worst_growth) / static_cast<double>(g_ten_minute_growth);
}
BENCHMARK(BM_MinutesPipeline)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
