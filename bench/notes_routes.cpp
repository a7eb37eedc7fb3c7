// The LAN server's notes routes over 500 notes of 20 KB each (mixed English
// and Chinese text): milliseconds per list request and per search request
// (a query found in a tenth of the notes). Every request scans the folder
// and reads every note again; the search lower-cases every note.
// Targets: 50 ms per list, 200 ms per search.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "lan_realtime/lan_server_rig.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::lan_realtime::testing::LanServerRig;

constexpr int kNotes = 500;
constexpr std::size_t kNoteBytes = 20 * 1024;

std::string note_text(int i) {
    std::string text = "---\ntitle: \"REC_" + std::to_string(i) + "\"\n---\n\n## Meeting Summary\n\n";
    const std::string line = i % 10 == 0 ? "- The Quarterly Roadmap was agreed; 会议纪要已确认。\n"
                                         : "- We reviewed the release plan and the open bugs; 下周继续讨论。\n";
    while (text.size() + line.size() < kNoteBytes) text += line;
    text.append(kNoteBytes - text.size(), '.');
    return text;
}

std::map<std::string, double> g_ms;

void BM_NotesRoute(benchmark::State& state, const std::string& target, const std::string& label) {
    LanServerRig rig;
    const fs::path dir = rig.home.path() / "Documents" / "Vantrel-Notes";
    for (int i = 0; i < kNotes; ++i)
        vantrel::testing::write_file(dir / ("2026-01-01_" + std::to_string(1000 + i) + "_meeting.md"), note_text(i));
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)rig.ask(request);  // warm the page cache
    long done = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::string reply = rig.ask(request);
        if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) state.SkipWithError("the route failed");
        ++done;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(done ? done : 1);
    state.counters["ms_per_request"] = ms;
    g_ms[label] = ms;
}
BENCHMARK_CAPTURE(BM_NotesRoute, list, std::string("/api/v1/notes/list"), std::string("list"))
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_NotesRoute, search, std::string("/api/v1/notes/search?q=quarterly+ROADMAP"),
                  std::string("search"))
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("notes routes, %d notes of %zu KB: list %.1f ms per request (target <= 50), search %.1f ms per request "
                "(target <= 200)\n",
                kNotes, kNoteBytes / 1024, g_ms["list"], g_ms["search"]);
    return 0;
}
