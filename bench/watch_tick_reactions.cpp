// The headless application's watch loop with its tick reactions, as a
// process, against the simulated clock on USB: a Parlo 1.0.10 with six agent
// sessions and nothing new happening, next to the plain loop (a clock with
// no local talk). Prints the clock exchanges per tick (target: the probe and
// one host-state report per route every 3 s; the role and the task list are
// not sent again) and the CPU time of each run. Build it without sanitizers
// for CPU figures that mean anything.
//
//   bench_watch_tick_reactions [--seconds=N] [benchmark flags]   (N defaults to 30)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "loopback_home.hpp"
#include "process_stats.hpp"
#include "seconds_flag_main.hpp"
#include "sim/serial_sim.hpp"
#include "support/usb_clock_home.hpp"
#include "support/desktop_process.hpp"

namespace {

using vantrel::bench::cpu_seconds;

int g_seconds = 30;

// Frame kinds and MCP actions the clock received.
struct Exchanges {
    std::size_t ticks = 0;  // INFO requests: one per probe
    std::size_t lines = 0;
    std::map<std::string, std::size_t> actions;
};

Exchanges count(const vantrel::sim::SerialClockSim& clock, const vantrel::sim::ClockModel& model) {
    Exchanges e;
    for (const auto& line : clock.received_lines()) {
        ++e.lines;
        if (line.find("INFO") != std::string::npos && line.find("ACTION") == std::string::npos) ++e.ticks;
    }
    std::lock_guard lock(model.mutex);
    for (const auto& r : model.mcp_log) ++e.actions[r.value("action", "?")];
    return e;
}

std::size_t task_lists_sent(vantrel::sim::ClockModel& model) {
    std::lock_guard lock(model.mutex);
    return model.tasks.log.size();
}

void run(benchmark::State& state, bool parlo) {
    vantrel::testing::TempHome home;
    auto model = vantrel::sim::make_clock_model();
    {
        std::lock_guard lock(model->mutex);
        if (parlo) model->fw_version = "1.0.10";
        else {
            model->fw_variant = "orb-clock";
            model->fw_version = "2.4.1";
        }
    }
    if (parlo) {
        // A Parlo clock's sessions are the desktop's, from the agents' hook events.
        const auto events = home.data_dir() / "pending-completions";
        std::filesystem::create_directories(events);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        for (int i = 0; i < 6; ++i)
            std::ofstream(events / ("e" + std::to_string(i) + ".json"))
                << R"({"session_id":"s)" << i << R"(","agent":"claude","event":"PreToolUse","summary":"step )" << i
                << R"(","detail":"","risk_level":"LOW","unix_ts":)" << now << R"(,"observed_at_ms":1})";
    }
    vantrel::testing::UsbClockInHome usb(home, model);
    if (!usb.settings_written || !vantrel::bench::write_loopback_settings()) {
        state.SkipWithError("settings not written");
        return;
    }
    const vantrel::sim::SerialClockSim& clock = *usb.clock;
    vantrel::testing::DesktopProcess app(home, vantrel::bench::loopback_env());
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    // Past start-up, the first pushes and the key.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    for (auto _ : state) {
        const Exchanges before = count(clock, *model);
        const std::size_t task_lists_before = task_lists_sent(*model);
        const double cpu0 = cpu_seconds(app.pid());
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds(app.pid()) - cpu0;
        const Exchanges after = count(clock, *model);
        const double ticks = static_cast<double>(after.ticks - before.ticks);
        state.counters["ticks"] = ticks;
        state.counters["lines_per_tick"] = ticks > 0 ? static_cast<double>(after.lines - before.lines) / ticks : 0;
        for (const auto& [action, n] : after.actions) {
            const auto old = before.actions.count(action) ? before.actions.at(action) : 0;
            if (n > old) state.counters[action + "_per_tick"] = static_cast<double>(n - old) / ticks;
        }
        state.counters["task_lists_before"] = static_cast<double>(task_lists_before);
        state.counters["task_lists_during"] = static_cast<double>(task_lists_sent(*model) - task_lists_before);
        state.counters["cpu_ms"] = cpu * 1000.0;
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    }
}

void BM_PlainLoop(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_PlainLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ParloSixSessionsNothingNew(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_ParloSixSessionsNothingNew)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--seconds=", g_seconds);
}
