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
// BM_WindowCycles closes and shows one instance again and again, as a user
// does over a day: each cycle waits until the hidden window's web view is
// dropped, shows it through the tray icon, times the first drawn frame and
// reads the tree's PSS and private memory after the same settle time. What a
// show leaves behind shows as growth from the second cycle on (the first one
// still warms caches).
//
//   bench_window_app [--idle_seconds=N] [--drop_seconds=D] [benchmark flags]   (30 and 5)
//   bench_window_app --benchmark_repetitions=3               (repeat the whole run)
//   bench_window_app --benchmark_filter=Cycles               (the cycles only)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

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

// The program with its window on a private display. Each step gives the
// reason it failed, or nothing.
struct ShownApp {
    PrivateSession session;
    TempHome home;
    std::optional<WindowProcess> app;
    std::optional<XClient> x;
    Window w{};

    // Starts the program and waits until its page is drawn.
    const char* start() {
        if (!session.ok()) return "Xvfb or dbus-daemon did not start";
        if (!vantrel::bench::write_loopback_settings()) return "settings not written";
        auto env = vantrel::bench::loopback_env_entries();
        env.push_back("VANTREL_HIDDEN_VIEW_SECONDS=" + std::to_string(g_drop_seconds));
        app.emplace(home, session, env);
        x.emplace(session.display());
        if (!x->ok() || !x->wait_for_window("Vantrel Hub", w, std::chrono::seconds(90)) ||
            !wait_for_drawn_page(*x, w, std::chrono::seconds(120)))
            return "the window or its page did not come up";
        return nullptr;
    }

    // Closes the window to the tray and waits until its web view has gone
    // with WebKit's processes; the reason when it did not.
    const char* close_until_dropped() {
        x->request_close(w);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (x->viewable(w) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (x->viewable(w)) return "the window did not hide";
        until = std::chrono::steady_clock::now() + std::chrono::seconds(g_drop_seconds + 60);
        while (webkit_processes(app->pid()) > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (webkit_processes(app->pid()) > 0) return "the hidden window's web view was not dropped";
        return nullptr;
    }

    // Shows the window through the tray icon (`bus_name` is the program's
    // connection) and gives the time until its page is drawn, in ms; the
    // reason when it was not.
    std::variant<double, const char*> show_until_drawn(const std::string& bus_name) {
        const auto from = std::chrono::steady_clock::now();
        if (bus_name.empty() || !activate_tray_icon(session.bus_address(), bus_name))
            return "the tray icon could not be activated";
        const auto until = from + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            auto shot = x->viewable(w) ? x->screenshot(w) : std::nullopt;
            if (shot && looks_drawn(*shot))
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "the page was not drawn after showing the window again";
    }
};

void BM_WindowIdle(benchmark::State& state) {
    ShownApp shown_app;
    if (const char* why = shown_app.start()) {
        state.SkipWithError(why);
        return;
    }
    auto& app = *shown_app.app;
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
        if (const char* why = shown_app.close_until_dropped()) {
            state.SkipWithError(why);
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
        auto drawn_ms = shown_app.show_until_drawn(bus_name_of(shown_app.session.bus_address(), app.pid()));
        if (const auto* why = std::get_if<const char*>(&drawn_ms)) {
            state.SkipWithError(*why);
            break;
        }
        state.counters["first_frame_after_show_ms"] = std::get<double>(drawn_ms);
    }
}
BENCHMARK(BM_WindowIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The tree's private memory (pages that no other process maps), in KiB.
// Unlike PSS it does not move when programs outside the tree map the same
// libraries or stop mapping them, so beside PSS it tells the tree's own
// growth from a change in what the machine shares.
long tree_private_kib(pid_t root) {
    long kib = 0;
    for (const auto& p : process_tree(root)) {
        const std::string rollup = "/proc/" + std::to_string(p.pid) + "/smaps_rollup";
        kib += status_field_kib(rollup, "Private_Clean:") + status_field_kib(rollup, "Private_Dirty:");
    }
    return kib;
}

constexpr int kCycles = 10;
// From the first frame to the PSS reading: the page's start-up calls have
// been answered and its first animation frames drawn.
constexpr auto kSettle = std::chrono::seconds(5);

// The nearest-rank percentile: the smallest value with at least `share` of
// the values at or below it (the 9th of 10 for 0.9).
double nearest_rank(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}
// The middle value, or the mean of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_WindowCycles(benchmark::State& state) {
    ShownApp shown_app;
    if (const char* why = shown_app.start()) {
        state.SkipWithError(why);
        return;
    }
    const pid_t pid = shown_app.app->pid();
    const std::string bus_name = bus_name_of(shown_app.session.bus_address(), pid);
    for (auto _ : state) {
        std::vector<double> first_frame_ms;
        std::vector<long> pss_kib, private_kib;
        const char* why = nullptr;
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            if ((why = shown_app.close_until_dropped())) break;
            auto drawn_ms = shown_app.show_until_drawn(bus_name);
            if (const auto* failed = std::get_if<const char*>(&drawn_ms)) {
                why = *failed;
                break;
            }
            std::this_thread::sleep_for(kSettle);
            first_frame_ms.push_back(std::get<double>(drawn_ms));
            pss_kib.push_back(tree_memory(pid).pss_kib);
            private_kib.push_back(tree_private_kib(pid));
            const std::string n = std::to_string(cycle);
            state.counters["first_frame_ms_" + n] = first_frame_ms.back();
            state.counters["pss_KiB_" + n] = static_cast<double>(pss_kib.back());
            state.counters["private_KiB_" + n] = static_cast<double>(private_kib.back());
        }
        if (why) {
            state.SkipWithError(why);
            break;
        }
        state.counters["first_frame_p90_ms"] = nearest_rank(first_frame_ms, 0.9);
        state.counters["first_frame_median_ms"] = median(first_frame_ms);
        state.counters["pss_growth_2_to_10_KiB"] = static_cast<double>(pss_kib.back() - pss_kib[1]);
        state.counters["private_growth_2_to_10_KiB"] = static_cast<double>(private_kib.back() - private_kib[1]);
    }
}
BENCHMARK(BM_WindowCycles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
