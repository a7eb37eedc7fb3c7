// The desktop application with its window, as the user runs it: resident
// memory of its whole process tree (the program, WebKit's web and network
// processes, their sandbox helpers) once the page has loaded, and again after
// idling, with the tree's CPU time meanwhile. Runs on a private Xvfb display
// and session bus; Xvfb has no GPU, so WebKit renders in software (Mesa's
// llvmpipe), which costs memory a desktop with a GPU does not spend.
//
//   bench_window_app [--idle_seconds=N] [benchmark flags]   (N defaults to 60)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "support/window_process.hpp"
#include "seconds_flag_main.hpp"

namespace {

using namespace vantrel::testing;

int g_idle_seconds = 60;

void record(benchmark::State& state, const char* when, const TreeMemory& m) {
    state.counters[std::string("rss_") + when + "_KiB"] = static_cast<double>(m.rss_kib);
    state.counters[std::string("pss_") + when + "_KiB"] = static_cast<double>(m.pss_kib);
    state.counters[std::string("processes_") + when] = m.processes;
}

void BM_WindowFootprint(benchmark::State& state) {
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
        auto loaded = tree_memory(app.pid());
        record(state, "loaded", loaded);
        std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
        auto idle = tree_memory(app.pid());
        record(state, "idle", idle);
        state.counters["idle_seconds"] = g_idle_seconds;
        state.counters["idle_cpu_ms"] = (idle.cpu_seconds - loaded.cpu_seconds) * 1000.0;
    }
}
BENCHMARK(BM_WindowFootprint)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--idle_seconds=", g_idle_seconds);
}
