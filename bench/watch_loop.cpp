// The headless application with its watch loop running, as a process:
// resident memory and CPU time over a minute with no clock attached, and with
// the simulated clock on a serial candidate (USB route). Build it without
// sanitizers for figures that mean anything.
//
//   bench_watch_loop [--seconds=N] [benchmark flags]   (N defaults to 60)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/desktop_process.hpp"
#include "loopback_home.hpp"
#include "process_stats.hpp"
#include "support/usb_clock_home.hpp"
#include "seconds_flag_main.hpp"

namespace {

using vantrel::bench::cpu_seconds;
using vantrel::bench::rss_kib;

int g_seconds = 60;

void measure(benchmark::State& state, vantrel::testing::DesktopProcess& app) {
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    // Past start-up and the first ticks.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (auto _ : state) {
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
    vantrel::bench::write_loopback_settings();
    vantrel::testing::DesktopProcess app(home, vantrel::bench::loopback_env());
    measure(state, app);
}
BENCHMARK(BM_WatchLoopNoClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WatchLoopUsbClock(benchmark::State& state) {
    vantrel::testing::TempHome home;
    vantrel::testing::UsbClockInHome usb(home);
    if (!usb.settings_written || !vantrel::bench::write_loopback_settings()) {
        state.SkipWithError("settings not written");
        return;
    }
    vantrel::testing::DesktopProcess app(home, vantrel::bench::loopback_env());
    measure(state, app);
    state.counters["probe_lines"] = static_cast<double>(usb.clock->received_lines().size());
}
BENCHMARK(BM_WatchLoopUsbClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--seconds=", g_seconds);
}
