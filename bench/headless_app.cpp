// The headless application as a process: resident memory after start, CPU
// time while idle, and the round trip of get_settings over the bridge.
//
//   bench_headless_app [--idle_seconds=N] [benchmark flags]   (N defaults to 60)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/desktop_process.hpp"
#include "process_stats.hpp"
#include "seconds_flag_main.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

int g_idle_seconds = 60;

using vantrel::bench::cpu_seconds;
using vantrel::bench::rss_kib;

void BM_IdleFootprint(benchmark::State& state) {
    vantrel::testing::TempHome home;
    vantrel::testing::DesktopProcess app(home);
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    for (auto _ : state) {
        state.counters["rss_after_start_KiB"] = static_cast<double>(rss_kib(app.pid()));
        double before = cpu_seconds(app.pid());
        std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
        double after = cpu_seconds(app.pid());
        state.counters["idle_seconds"] = g_idle_seconds;
        state.counters["idle_cpu_ms"] = (after - before) * 1000.0;
        state.counters["rss_after_idle_KiB"] = static_cast<double>(rss_kib(app.pid()));
    }
}
BENCHMARK(BM_IdleFootprint)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GetSettingsRoundTrip(benchmark::State& state) {
    vantrel::testing::TempHome home;
    vantrel::testing::DesktopProcess app(home);
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), app.port));
    http::request<http::string_body> req{http::verb::post, "/invoke", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(app.port));
    req.set(http::field::authorization, "Bearer " + app.token);
    req.body() = R"({"cmd":"get_settings","args":{}})";
    req.keep_alive(true);
    req.prepare_payload();
    beast::flat_buffer buffer;
    for (auto _ : state) {
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        if (res.result() != http::status::ok || res.body().rfind("{\"ok\":true", 0) != 0) {
            state.SkipWithError("get_settings failed");
            break;
        }
        benchmark::DoNotOptimize(res.body().data());
    }
}
BENCHMARK(BM_GetSettingsRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--idle_seconds=", g_idle_seconds);
}
