// The desktop application with its window, as the user runs it: the whole
// process tree (the program, WebKit's web and network processes, their
// sandbox helpers) once the page is drawn, idle with the window shown, then
// idle with the window closed to the tray. Resident memory (RSS, and PSS,
// which splits shared pages) and the CPU time the tree consumed in each idle
// span, as a share of one core. CPU time is read from /proc (user + system, with reaped children),
// so other load on the machine slows the run but does not count in it.
// Runs on a private Xvfb display and session bus; Xvfb has no GPU.
//
//   bench_window_app [--idle_seconds=N] [benchmark flags]   (N defaults to 30)
//   bench_window_app --benchmark_repetitions=3               (repeat the whole run)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "support/window_process.hpp"
#include "seconds_flag_main.hpp"

namespace {

using namespace vantrel::testing;

int g_idle_seconds = 30;

void record(benchmark::State& state, const char* when, const TreeMemory& m) {
    state.counters[std::string("rss_") + when + "_KiB"] = static_cast<double>(m.rss_kib);
    state.counters[std::string("pss_") + when + "_KiB"] = static_cast<double>(m.pss_kib);
    state.counters[std::string("processes_") + when] = m.processes;
}

// The share of one core the tree used between two readings, in percent.
double core_percent(const TreeMemory& from, const TreeMemory& to, std::chrono::steady_clock::duration span) {
    double seconds = std::chrono::duration<double>(span).count();
    return seconds > 0 ? (to.cpu_seconds - from.cpu_seconds) / seconds * 100.0 : 0;
}

void BM_WindowIdle(benchmark::State& state) {
    PrivateSession session;
    if (!session.ok()) {
        state.SkipWithError("Xvfb or dbus-daemon did not start");
        return;
    }
    TempHome home;
    WindowProcess app(home, session);
    XClient x(session.display());
    Window w{};
    if (!x.ok() || !x.wait_for_window("Vantrel Hub", w, std::chrono::seconds(90)) ||
        !wait_for_drawn_page(x, w, std::chrono::seconds(120))) {
        state.SkipWithError("the window or its page did not come up");
        return;
    }
    for (auto _ : state) {
        const auto idle = std::chrono::seconds(g_idle_seconds);
        auto drawn = tree_memory(app.pid());
        auto t0 = std::chrono::steady_clock::now();
        record(state, "drawn", drawn);
        std::this_thread::sleep_for(idle);
        auto shown = tree_memory(app.pid());
        auto t1 = std::chrono::steady_clock::now();
        record(state, "shown_idle", shown);
        state.counters["cpu_pct_shown"] = core_percent(drawn, shown, t1 - t0);

        // Closing the window hides it; the program stays in the tray.
        x.request_close(w);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (x.viewable(w) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (x.viewable(w)) {
            state.SkipWithError("the window did not hide");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto hidden_from = tree_memory(app.pid());
        auto t2 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(idle);
        auto hidden = tree_memory(app.pid());
        auto t3 = std::chrono::steady_clock::now();
        record(state, "hidden_idle", hidden);
        state.counters["cpu_pct_hidden"] = core_percent(hidden_from, hidden, t3 - t2);
        state.counters["idle_seconds"] = g_idle_seconds;
    }
}
BENCHMARK(BM_WindowIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--idle_seconds=", g_idle_seconds);
}
