// The headless application with its watch loop running, as a process:
// resident memory and CPU time over a minute with no clock attached, and with
// the simulated clock on a serial candidate (USB route), and with a Parlo
// clock holding six coding-agent sessions where nothing new happens (clock
// exchanges per tick: the task list goes once). Build it without
// sanitizers for figures that mean anything.
//
//   bench_watch_loop [--seconds=N] [benchmark flags]   (N defaults to 60)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "support/desktop_process.hpp"
#include "process_stats.hpp"
#include "settings/settings_store.hpp"
#include "sim/serial_sim.hpp"
#include "seconds_flag_main.hpp"

namespace {

using vantrel::bench::cpu_seconds;
using vantrel::bench::rss_kib;

int g_seconds = 60;

void measure(benchmark::State& state, vantrel::testing::DesktopProcess& app,
             const std::function<void()>& window_starts = {}) {
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    // Past start-up and the first ticks.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (auto _ : state) {
        if (window_starts) window_starts();
        const double before = cpu_seconds(app.pid());
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds(app.pid()) - before;
        state.counters["seconds"] = wall;
        state.counters["cpu_ms"] = cpu * 1000.0;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        state.counters["rss_MiB"] = static_cast<double>(rss_kib(app.pid())) / 1024.0;
    }
}

void BM_WatchLoopNoClock(benchmark::State& state) {
    vantrel::testing::TempHome home;
    vantrel::testing::DesktopProcess app(home);
    measure(state, app);
}
BENCHMARK(BM_WatchLoopNoClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WatchLoopUsbClock(benchmark::State& state) {
    vantrel::testing::TempHome home;
    auto desktop = vantrel::settings::default_desktop_settings();
    desktop.transport_mode = "usb";
    desktop.clock_url = "http://127.0.0.1:1";
    if (!vantrel::settings::write_settings_file(desktop)) {
        state.SkipWithError("settings not written");
        return;
    }
    vantrel::sim::SerialClockSim clock;
    std::filesystem::create_directories(home.path() / "dev");
    std::filesystem::create_symlink(clock.port_path(), home.path() / "dev" / "ttyACM0");
    vantrel::testing::DesktopProcess app(home);
    measure(state, app);
    state.counters["probe_lines"] = static_cast<double>(clock.received_lines().size());
}
BENCHMARK(BM_WatchLoopUsbClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WatchLoopParloSixSessions(benchmark::State& state) {
    vantrel::testing::TempHome home;
    auto desktop = vantrel::settings::default_desktop_settings();
    desktop.transport_mode = "usb";
    desktop.clock_url = "http://127.0.0.1:1";
    if (!vantrel::settings::write_settings_file(desktop)) {
        state.SkipWithError("settings not written");
        return;
    }
    const auto events = home.data_dir() / "pending-completions";
    std::filesystem::create_directories(events);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 6; ++i)
        std::ofstream(events / ("e" + std::to_string(i) + ".json"))
            << R"({"session_id":"s)" << i << R"(","agent":"claude","event":"PreToolUse","summary":"step )" << i
            << R"(","detail":"","risk_level":"LOW","unix_ts":)" << now << R"(,"observed_at_ms":1})";
    vantrel::sim::SerialClockSim clock;
    {
        std::lock_guard lock(clock.model()->mutex);
        clock.model()->fw_version = "1.0.10";
    }
    std::filesystem::create_directories(home.path() / "dev");
    std::filesystem::create_symlink(clock.port_path(), home.path() / "dev" / "ttyACM0");
    vantrel::testing::DesktopProcess app(home);
    std::size_t lines_before = 0;
    measure(state, app, [&] { lines_before = clock.received_lines().size(); });
    const double ticks = state.counters["seconds"] / 1.5;
    state.counters["lines_per_tick"] = static_cast<double>(clock.received_lines().size() - lines_before) / ticks;
    std::lock_guard lock(clock.model()->mutex);
    state.counters["task_lists_sent"] = static_cast<double>(clock.model()->tasks.log.size());
}
BENCHMARK(BM_WatchLoopParloSixSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--seconds=", g_seconds);
}
