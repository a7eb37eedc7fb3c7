// The LAN server's status route under load: requests per second with 1, 8
// and 32 clients each asking one request per connection, back to back.
//   never_answer: the local services never answer (an injected prober that
//                 waits its whole 220 ms and says no), so each request
//                 waits on its probes;
//   closed_ports: the services' ports refuse at once (the real prober).
// Targets: never_answer with 8 clients at least 6 times the rate with one;
// closed_ports with 32 clients at least the rate with one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan_realtime/lan_server_rig.hpp"

namespace {

namespace asio = boost::asio;
using vantrel::lan_realtime::testing::LanServerRig;

asio::awaitable<bool> never_answers(std::string, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(limit);
    co_await timer.async_wait(asio::use_awaitable);
    co_return false;
}

std::map<std::pair<int, int>, double> g_rates;  // (mode, clients) -> requests/s

void BM_StatusRequests(benchmark::State& state) {
    const bool never_answer = state.range(0) == 0;
    const int clients = static_cast<int>(state.range(1));
    auto options = vantrel::lan_realtime::testing::loopback_options();
    if (never_answer) options.tcp_probe = never_answers;
    LanServerRig rig(options);
    const std::string request = "GET /api/v1/lan/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto period = std::chrono::seconds(never_answer ? 3 : 2);
    double rate = 0;
    for (auto _ : state) {
        std::atomic<long> done{0};
        std::atomic<long> failed{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                while (std::chrono::steady_clock::now() - start < period) {
                    const std::string reply = rig.ask(request);
                    if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++done;
                    else ++failed;
                }
            });
        }
        for (auto& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate = static_cast<double>(done) / seconds;
        if (failed) state.SkipWithError("a status request failed");
    }
    state.counters["requests_per_s"] = rate;
    g_rates[{static_cast<int>(state.range(0)), clients}] = rate;
}
BENCHMARK(BM_StatusRequests)
    ->ArgNames({"closed_ports", "clients"})
    ->ArgsProduct({{0, 1}, {1, 8, 32}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto rate = [](int mode, int clients) {
        auto it = g_rates.find({mode, clients});
        return it == g_rates.end() ? 0.0 : it->second;
    };
    std::printf("never answering services: 1 client %.1f/s, 8 clients %.1f/s (%.1fx; target >= 6x), 32 clients %.1f/s\n",
                rate(0, 1), rate(0, 8), rate(0, 1) > 0 ? rate(0, 8) / rate(0, 1) : 0.0, rate(0, 32));
    std::printf("closed service ports:     1 client %.1f/s, 8 clients %.1f/s, 32 clients %.1f/s (%.2fx; target >= 1x)\n",
                rate(1, 1), rate(1, 8), rate(1, 32), rate(1, 1) > 0 ? rate(1, 32) / rate(1, 1) : 0.0);
    return 0;
}
