// A recording fetched from the simulated clock's recorder card and converted
// to WAV in the recordings folder, as the download commands do: a 5-minute
// and a 30-minute PELK recording at 16 kHz (about 2.4 and 14 MiB). Reports
// the wall time, the throughput and how far the process's peak resident
// memory rose above where it stood before each download (peak_rss_growth_kib;
// the body and the WAV stream through files, so it should stay flat whatever
// the length). Run a sanitizer build with ASAN_OPTIONS=quarantine_size_mb=1,
// or freed buffers count as resident.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "recorder_notes/recording_files.hpp"
#include "sim/lan_http_sim.hpp"
#include "support/temp_dir.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/link/clock_link_context.hpp"

#include "process_stats.hpp"

namespace {

using namespace vantrel;

using bench::own_status_kib;
using bench::reset_own_peak;

void BM_RecordingDownload(benchmark::State& state) {
    const auto minutes = static_cast<std::uint64_t>(state.range(0));
    auto model = sim::make_clock_model();
    model->recorder.recordings.push_back(
        sim::SimRecording{.name = "LONG.pelk", .format = "pelk", .rate = 16000, .samples = minutes * 60 * 16000, .tone_hz = 440.0});
    model->recorder.recordings.push_back(
        sim::SimRecording{.name = "WARM.pelk", .format = "pelk", .rate = 16000, .samples = 10 * 16000, .tone_hz = 440.0});
    sim::LanHttpSim lan(model);
    lan.peer().keep_bodies(false);
    testing::TempDir dir("vantrel-bench-rec");
    transport::ClockLinkContext ctx = transport::make_clock_link_context();
    const transport::lan::ClockBaseUrl base(lan.base_url());
    const auto target = dir.path() / "LONG.wav";

    // One short download first, so the client's and the simulator's first-use
    // allocations do not count against the first measured run.
    if (auto warm = recorder_notes::fetch_recording(ctx, base, "/api/v1/recorder/raw?file=WARM.pelk", 120'000,
                                                    dir.path(), "WARM.wav"))
        (void)recorder_notes::convert_recording_to_wav(*warm, dir.path() / "WARM.wav");

    long worst_growth = 0;
    double bytes = 0;
    for (auto _ : state) {
        const bool peak_reset = reset_own_peak();
        const long before = own_status_kib("VmRSS");
        auto fetched = recorder_notes::fetch_recording(ctx, base, "/api/v1/recorder/raw?file=LONG.pelk", 120'000,
                                                       dir.path(), "LONG.wav");
        if (!fetched) {
            state.SkipWithError(fetched.error().text().c_str());
            break;
        }
        auto wav = recorder_notes::convert_recording_to_wav(*fetched, target);
        if (!wav) {
            state.SkipWithError(wav.error().text().c_str());
            break;
        }
        const long peak = own_status_kib("VmHWM");
        if (peak_reset) worst_growth = std::max(worst_growth, peak - before);
        bytes = static_cast<double>(fetched->bytes);
        state.counters["raw_mib"] = bytes / (1 << 20);
        state.counters["wav_mib"] = static_cast<double>(*wav) / (1 << 20);
    }
    state.counters["peak_rss_growth_kib"] = static_cast<double>(worst_growth);
    state.counters["raw_mib_per_s"] =
        benchmark::Counter(bytes / (1 << 20), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecordingDownload)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
