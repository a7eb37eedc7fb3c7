// The desktop application with its window, as the user runs it: the whole
// process tree (the program, WebKit's web and network processes, their
// sandbox helpers) once the page is drawn, idle with the window shown, then
// closed to the tray until its web view is dropped (the delay shortened to
// --drop_seconds), idle hidden, and shown again through the tray icon's
// secondary activation (as "Open Console" does) until the page is drawn.
// Resident memory (RSS, and PSS, which splits shared pages) and the CPU time
// the tree consumed in each idle span, as a share of one core. CPU time is
// read from /proc (user + system, with reaped children), so other load on
// the machine slows the run but does not count in it. Runs on a private Xvfb
// display and session bus (Xvfb has no GPU), with every service at loopback.
//
//   bench_window_app [--idle_seconds=N] [--drop_seconds=D] [benchmark flags]   (30 and 5)
//   bench_window_app --benchmark_repetitions=3               (repeat the whole run)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "loopback_home.hpp"
#include "seconds_flag_main.hpp"
#include "support/tray_activation.hpp"
#include "support/window_process.hpp"

namespace {

using namespace vantrel::testing;

int g_idle_seconds = 30;
int g_drop_seconds = 5;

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
    if (!vantrel::bench::write_loopback_settings()) {
        state.SkipWithError("settings not written");
        return;
    }
    auto env = vantrel::bench::loopback_env_entries();
    env.push_back("VANTREL_HIDDEN_VIEW_SECONDS=" + std::to_string(g_drop_seconds));
    WindowProcess app(home, session, env);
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

        // Closing the window hides it; the program stays in the tray, and
        // after the delay the web view goes.
        x.request_close(w);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (x.viewable(w) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (x.viewable(w)) {
            state.SkipWithError("the window did not hide");
            break;
        }
        until = std::chrono::steady_clock::now() + std::chrono::seconds(g_drop_seconds + 60);
        while (webkit_processes(app.pid()) > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (webkit_processes(app.pid()) > 0) {
            state.SkipWithError("the hidden window's web view was not dropped");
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

        // Shown again: the view is built afresh; the time until the page is
        // drawn in the window.
        const std::string name = bus_name_of(session.bus_address(), app.pid());
        const auto t4 = std::chrono::steady_clock::now();
        if (name.empty() || !activate_tray_icon(session.bus_address(), name)) {
            state.SkipWithError("the tray icon could not be activated");
            break;
        }
        std::optional<std::chrono::steady_clock::time_point> drawn_at;
        until = t4 + std::chrono::seconds(60);
        while (!drawn_at && std::chrono::steady_clock::now() < until) {
            auto shot = x.viewable(w) ? x.screenshot(w) : std::nullopt;
            if (shot && looks_drawn(*shot)) drawn_at = std::chrono::steady_clock::now();
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!drawn_at) {
            state.SkipWithError("the page was not drawn after showing the window again");
            break;
        }
        state.counters["first_frame_after_show_ms"] =
            std::chrono::duration<double, std::milli>(*drawn_at - t4).count();
    }
}
BENCHMARK(BM_WindowIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // --drop_seconds=D first; the rest (with --idle_seconds=N) as before.
    std::vector<char*> rest;
    const std::string_view drop = "--drop_seconds=";
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]).substr(0, drop.size()) == drop) g_drop_seconds = std::atoi(argv[i] + drop.size());
        else rest.push_back(argv[i]);
    }
    return vantrel::bench::run_with_seconds_flag(static_cast<int>(rest.size()), rest.data(), "--idle_seconds=",
                                                 g_idle_seconds);
}
