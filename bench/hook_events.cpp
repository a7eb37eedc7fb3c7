// The watch tick's hook event read with 50 fresh event files (ms per call),
// and task pictures: 4096 x 4096 PNG and JPEG to 144 x 144 RGB565 (time per
// picture and the peak memory growth it causes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "assistant/clock_tasks.hpp"
#include "cli_hooks/hook_events.hpp"
#include "process_stats.hpp"
#include "support/encoded_pictures.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Times two jobs that read files from a temporary folder: collecting 50 pending hook events, and
// loading a 4096-pixel-square picture as 144 by 144. The event files are rewritten before each
// pass with the timer paused, so the writing is not counted. The picture is written once and
// loaded repeatedly; around each load the process's peak memory is reset and read, and the largest
// growth is reported beside the time.
void BM_ReadFiftyHookEvents(benchmark::State& state) {
    testing::TempDir dir{"bench-hooks"};
    const fs::path folder = dir / "pending-completions";
    fs::create_directory(folder);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string detail(2000, 'd');
    std::size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 50; ++i) {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before it is read. Names repeat on each pass, so a leftover file is replaced, not
            // added to.
            std::ofstream(folder / ("e" + std::to_string(i) + ".json"))
                << R"({"session_id":"s)" << i << R"(","agent":"claude","summary":"step","detail":")" << detail
                << R"(","risk_level":"LOW","unix_ts":)" << now << R"(,"observed_at_ms":)" << i
                << R"(,"local_images":["/w/a.png"],"task_workspace":"/w"})";
        }
        state.ResumeTiming();
        events += cli_hooks::read_pending_hook_events_in(folder).size();
    }
    state.counters["events_per_call"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadFiftyHookEvents)->Unit(benchmark::kMillisecond);

// Smooth gradients: the file stays within the 12 MiB bound.
std::vector<std::uint8_t> gradient_rgba(std::uint32_t side) {
    // The cast comes first so that the product is computed in size_t; a side of 4096 needs
    // 67,108,864 bytes.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 4);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * side + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / side);
            p[1] = static_cast<std::uint8_t>(y * 255 / side);
            // At side 4096 the largest value is (4095 + 4095) / 32 = 255, which just fits a byte.
            p[2] = static_cast<std::uint8_t>((x + y) / 32);
            p[3] = 255;
        }
    return px;
}

void BM_TaskPicture(benchmark::State& state) {
    const bool png = state.range(0) == 0;
    testing::TempDir dir{"bench-picture"};
    const fs::path file = dir / (png ? "big.png" : "big.jpg");
    {
        // The braces end the life of the encoded bytes before any memory is measured.
        const auto bytes = png ? testing::png_rgba(4096, 4096, gradient_rgba(4096)) : testing::solid_jpeg(4096, 4096, 200, 30, 90);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    (void)assistant::load_task_image_blocking(dir.path(), file);  // first-use allocations
    long worst_growth = 0;
    for (auto _ : state) {
        // VmHWM is a high-water mark, so without the reset it would still hold peaks from building
        // the picture or from an earlier load.
        const bool peak_reset = bench::reset_own_peak();
        const long before = bench::own_status_kib("VmRSS");
        auto picture = assistant::load_task_image_blocking(dir.path(), file);
        if (!picture || picture->width != 144 || picture->height != 144) {
            state.SkipWithError("picture not loaded");
            break;
        }
        const long peak = bench::own_status_kib("VmHWM");
        // Growth is the peak minus the resident size before the load, in KiB; if no reset succeeds
        // it stays 0.
        if (peak_reset) worst_growth = std::max(worst_growth, peak - before);
    }
    state.counters["file_mib"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["peak_growth_mib"] = static_cast<double>(worst_growth) / 1024.0;
}
BENCHMARK(BM_TaskPicture)->Arg(0)->Arg(1)->ArgNames({"jpeg"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
