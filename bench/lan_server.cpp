// The LAN server's status route under load: requests per second with 1, 8
// and 32 clients each asking one request per connection, back to back.
//   never_answer: the local services never answer (an injected prober that
//                 waits its whole 220 ms and says no), so each request
//                 waits on its probes;
//   closed_ports: the services' ports refuse at once (the real prober).
// Targets: never_answer with 8 clients at least 6 times the rate with one;
// closed_ports with 32 clients at least the rate with one.
// Voice sessions (fake engines in process): 32 idle sessions cost at most
// 64 KiB of resident memory each; one session streams a 60 s reply
// (a 1,920,044-byte WAV) to a reading client at 100 times real time or more.
// A turn's own overhead: from the end of the client's audio ("stop") to the
// first audio frame, less the time the fakes themselves took, with a plain
// blocking client that acknowledges late as any does (no TCP_QUICKACK):
// median at most 5 ms (200 turns); the turns made while a loop of 1,000
// connections from 127.0.0.1 is each reset as soon as it is made (the owner
// of every one is asked of the kernel and is gone by then), at most 5 ms more
// than the quiet run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan_realtime/lan_server_rig.hpp"
#include "lan_realtime/ws_test_client.hpp"
#include "process_stats.hpp"
#include "support/socket_ends.hpp"
#include "timed_turn_engines.hpp"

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

double g_idle_kib_per_session = 0;
double g_stream_realtime = 0;

void BM_IdleSessions(benchmark::State& state) {
    auto options = vantrel::lan_realtime::testing::loopback_options();
    options.max_untrusted_sessions = 64;
    options.max_untrusted_connections = 64;
    LanServerRig rig(options);
    constexpr int kSessions = 32;
    for (auto _ : state) {
        // One session first, so what every session shares is already there.
        std::vector<std::unique_ptr<vantrel::lan_realtime::testing::WsTestClient>> clients;
        auto open_one = [&] {
            clients.push_back(std::make_unique<vantrel::lan_realtime::testing::WsTestClient>(rig.port(), "127.0.0.2"));
            clients.back()->json({{"type", "hello"}});
            return clients.back()->next().has_value();
        };
        if (!open_one()) state.SkipWithError("no session");
        const long before = vantrel::bench::own_status_kib("VmRSS");
        for (int i = 0; i < kSessions; ++i)
            if (!open_one()) state.SkipWithError("no session");
        const long after = vantrel::bench::own_status_kib("VmRSS");
        g_idle_kib_per_session = static_cast<double>(after - before) / kSessions;
    }
    state.counters["kib_per_session"] = g_idle_kib_per_session;
}
BENCHMARK(BM_IdleSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamReply(benchmark::State& state) {
    constexpr std::size_t kWavBytes = 1'920'044;  // 60 s of 16 kHz mono 16-bit and its header
    auto options = vantrel::lan_realtime::testing::loopback_options();
    options.engines.transcribe = [](const auto&, const auto&) -> vantrel::Result<vantrel::speech::AsrTranscript> {
        return vantrel::make_error("unused");
    };
    options.engines.brain = [](const vantrel::lan_realtime::LocalBrainRequest&) {
        return vantrel::lan_realtime::LocalBrainReply{"ollama:bench", "A minute of speech.", std::nullopt, true};
    };
    options.engines.synthesize = [](std::string_view, const auto&) -> vantrel::Result<vantrel::speech::SynthesizedSpeech> {
        vantrel::speech::SynthesizedSpeech out;
        out.wav.assign(kWavBytes, 0x11);
        out.engine = "macos:bench";
        return out;
    };
    LanServerRig rig(options);
    vantrel::lan_realtime::testing::WsTestClient client(rig.port());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client.json({{"type", "listen"}, {"state", "detect"}, {"text", "talk for a minute"}});
        std::size_t audio = 0;
        for (;;) {
            auto f = client.next();
            if (!f) {
                state.SkipWithError("the session ended");
                break;
            }
            if (f->opcode == 2) audio += f->payload.size();
            if (f->opcode == 1 && f->payload.find(R"("state":"stop")") != std::string::npos) break;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (audio != kWavBytes) state.SkipWithError("audio missing");
    }
    g_stream_realtime = seconds > 0 ? 60.0 / seconds : 0;
    state.counters["x_real_time"] = g_stream_realtime;
}
BENCHMARK(BM_StreamReply)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

double g_turn_overhead_ms[2] = {0, 0};  // quiet, beside the resets
long g_reset_connections = 0;

// Connects to 127.0.0.1:`port` and resets at once, `count` times; how many
// connections were made.
long connect_then_reset(std::uint16_t port, int count) {
    long made = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = vantrel::testing::connect_loopback(port);
        if (fd < 0) continue;
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ++made;
    }
    return made;
}

void BM_TurnOverhead(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const bool resets = state.range(0) == 1;
    // The fakes answer at once and count the time they took.
    static std::atomic<std::int64_t> fake_ns{0};
    auto options = vantrel::lan_realtime::testing::loopback_options();
    options.engines = vantrel::bench::timed_turn_engines(
        fake_ns, [](const auto&) { return std::string("ollama:bench"); }, "It is noon. Time for lunch.");
    LanServerRig rig(options);
    vantrel::lan_realtime::testing::WsTestClient client(rig.port());
    const std::string audio(9600, '\x01');  // 0.3 s at 16 kHz
    // One turn's overhead; none when the session ended.
    auto turn = [&]() -> std::optional<double> {
        client.json({{"type", "listen"}, {"state", "start"}});
        client.binary(audio);
        fake_ns = 0;
        const auto start = Clock::now();
        client.json({{"type", "listen"}, {"state", "stop"}});
        std::optional<double> overhead;
        for (;;) {
            auto f = client.next();
            if (!f) return std::nullopt;
            if (f->opcode == 2 && !overhead) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                overhead = ms - static_cast<double>(fake_ns.load()) / 1e6;
            }
            if (f->opcode == 1 && f->payload.find(R"("state":"stop")") != std::string::npos) return overhead;
        }
    };
    std::vector<double> samples;
    // Beside the resets: turns for as long as the 1,000 connections take.
    std::atomic<bool> resetting{resets};
    std::thread loop;
    if (resets) {
        loop = std::thread([&] {
            g_reset_connections = connect_then_reset(rig.port(), 1000);
            resetting = false;
        });
    }
    for (auto _ : state) {
        while (samples.size() < 200 || resetting) {
            const auto overhead = turn();
            if (!overhead) {
                state.SkipWithError("the session ended");
                break;
            }
            samples.push_back(*overhead);
        }
    }
    if (loop.joinable()) loop.join();
    std::sort(samples.begin(), samples.end());
    const double median = samples.empty() ? 0 : samples[samples.size() / 2];
    g_turn_overhead_ms[resets ? 1 : 0] = median;
    state.counters["median_ms"] = median;
    state.counters["turns"] = static_cast<double>(samples.size());
    if (resets) {
        // The quiet run comes first.
        if (g_turn_overhead_ms[0] <= 0) state.SkipWithError("no quiet run to compare with");
        state.counters["quiet_median_ms"] = g_turn_overhead_ms[0];
        state.counters["over_quiet_ms"] = median - g_turn_overhead_ms[0];
        state.counters["reset_connections"] = static_cast<double>(g_reset_connections);
    }
}
BENCHMARK(BM_TurnOverhead)
    ->ArgName("resets")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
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
    std::printf("voice sessions: 32 idle sessions %.1f KiB resident each (target <= 64 KiB)\n", g_idle_kib_per_session);
    std::printf("voice sessions: a 60 s reply streamed at %.0fx real time (target >= 100x)\n", g_stream_realtime);
    std::printf("voice turn: end of audio to first audio frame, less the fakes, median %.2f ms (target <= 5 ms)\n",
                g_turn_overhead_ms[0]);
    std::printf("voice turn beside a connect-then-reset loop (%ld connections): median %.2f ms, %.2f ms over the "
                "quiet run (target <= 5 ms)\n",
                g_reset_connections, g_turn_overhead_ms[1], g_turn_overhead_ms[1] - g_turn_overhead_ms[0]);
    return 0;
}
