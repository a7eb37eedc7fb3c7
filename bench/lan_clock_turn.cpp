// Voice turns from the clock's address through the LAN server, with the
// session's answer about its peer fresh (asked within its age) or aged
// (every turn's answer is old, so each asks the neighbour table again), in
// a private network of the program's own where this machine holds the
// clock's address and the real neighbour table the clock's entry among
// 20,000 others (needs root, or user namespaces).
//   BM_ClockTurn/typed:0  a voice turn: from the end of the audio ("stop")
//                         to the first audio frame, less the time the fakes
//                         took (as bench_lan_server's BM_TurnOverhead);
//   BM_ClockTurn/typed:1  a typed turn ("detect"), which waits for its
//                         question, the same from the text;
//   BM_NeighbourLookup    the clock's address asked for (dump:0) or the
//                         table read through for it (dump:1).
// Targets: with an aged answer a turn's median (200 turns) is at most 1 ms
// over the fresh one's, for both kinds of turn.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lan_realtime/lan_server_rig.hpp"
#include "lan_realtime/ws_test_client.hpp"
#include "platform/neighbour_table.hpp"
#include "support/ip_batch.hpp"
#include "timed_turn_engines.hpp"

namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;
using vantrel::lan_realtime::testing::LanServerRig;
using vantrel::lan_realtime::testing::WsTestClient;

constexpr const char* kClockIp = "192.168.77.40";
constexpr const char* kClockMac = "a4:cf:12:0b:9e:01";
constexpr int kOtherEntries = 20'000;

std::string g_no_network;  // why the private network could not be made

bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The whole program leaves the machine's network before it starts a thread:
// a network namespace of its own (root), or one inside a user namespace.
bool enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            g_no_network = "no network namespace of our own (needs root or user namespaces)";
            return false;
        }
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            g_no_network = "the user namespace's maps could not be written";
            return false;
        }
    }
    std::vector<std::string> batch{"link set lo up", std::string("addr add ") + kClockIp + "/32 dev lo",
                                   "link add v0 type veth peer name v1", "link set v0 up", "link set v1 up",
                                   std::string("neigh add ") + kClockIp + " lladdr " + kClockMac +
                                       " dev v0 nud permanent"};
    for (int i = 0; i < kOtherEntries; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "neigh add 10.77.%d.%d lladdr 02:00:00:00:%02x:%02x dev v0 nud permanent",
                      i / 250, i % 250 + 1, i / 256, i % 256);
        batch.emplace_back(line);
    }
    if (auto failed = vantrel::testing::run_ip_batch(batch); !failed.empty()) {
        g_no_network = failed;
        return false;
    }
    return true;
}

std::map<int, double> g_fresh_ms;  // typed -> the fresh answer's median
std::map<int, double> g_aged_ms;   // typed -> the aged answer's median

void BM_ClockTurn(benchmark::State& state) {
    if (!g_no_network.empty()) {
        state.SkipWithError(g_no_network.c_str());
        return;
    }
    const bool typed = state.range(0) == 1;
    const bool aged = state.range(1) == 1;
    // The fakes answer at once and count the time they took.
    static std::atomic<std::int64_t> fake_ns{0};
    auto options = vantrel::lan_realtime::testing::loopback_options();
    options.peer_facts_max_age = aged ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1));
    // The clock's own choice only when it is trusted.
    options.engines = vantrel::bench::timed_turn_engines(
        fake_ns, [](const auto& r) { return r.requested_target.value_or("trusted"); }, "It is noon.");
    LanServerRig rig(options, false);
    if (!rig.state->trusted_clock->remember_usb(kClockMac, kClockIp, false)) {
        state.SkipWithError("the clock's address was not taken");
        return;
    }
    rig.start(options);
    WsTestClient client(rig.port(), kClockIp);
    if (!client.upgraded()) {
        state.SkipWithError("no session from the clock's address");
        return;
    }
    const std::string audio(9600, '\x01');  // 0.3 s at 16 kHz
    // One turn's overhead; none when the session ended or was not trusted.
    auto turn = [&]() -> std::optional<double> {
        if (!typed) {
            client.json({{"type", "listen"}, {"state", "start"}});
            client.binary(audio);
        }
        fake_ns = 0;
        const auto start = Clock::now();
        if (typed) client.json({{"type", "listen"}, {"state", "detect"}, {"text", "what time is it"}});
        else client.json({{"type", "listen"}, {"state", "stop"}});
        std::optional<double> overhead;
        bool trusted = false;
        for (;;) {
            auto f = client.next();
            if (!f) return std::nullopt;
            if (f->opcode == 1 && f->payload.find(R"("brain_used":"trusted")") != std::string::npos) trusted = true;
            if (f->opcode == 2 && !overhead) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                overhead = ms - static_cast<double>(fake_ns.load()) / 1e6;
            }
            if (f->opcode == 1 && f->payload.find(R"("state":"stop")") != std::string::npos)
                return trusted ? overhead : std::nullopt;
        }
    };
    std::vector<double> samples;
    for (auto _ : state) {
        while (samples.size() < 200) {
            const auto overhead = turn();
            if (!overhead) {
                state.SkipWithError("the session ended or was not trusted");
                break;
            }
            samples.push_back(*overhead);
        }
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples.empty() ? 0 : samples[samples.size() / 2];
    state.counters["median_ms"] = median;
    if (!aged) {
        g_fresh_ms[typed] = median;
    } else {
        // The fresh run comes first.
        if (g_fresh_ms.count(typed) == 0) state.SkipWithError("no fresh run to compare with");
        g_aged_ms[typed] = median;
        state.counters["fresh_median_ms"] = g_fresh_ms[typed];
        state.counters["over_fresh_ms"] = median - g_fresh_ms[typed];
    }
}
BENCHMARK(BM_ClockTurn)
    ->ArgNames({"typed", "aged"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NeighbourLookup(benchmark::State& state) {
    if (!g_no_network.empty()) {
        state.SkipWithError(g_no_network.c_str());
        return;
    }
    const bool dump = state.range(0) == 1;
    const auto clock = ip::make_address(kClockIp);
    for (auto _ : state) {
        const auto answer = dump ? vantrel::platform::neighbour_link_addresses_by_netlink_dump(clock)
                                 : vantrel::platform::neighbour_link_addresses_by_netlink(clock);
        if (!answer.usable || answer.link_addresses != std::vector<std::string>{kClockMac}) {
            state.SkipWithError("the clock's entry was not found");
            break;
        }
    }
}
BENCHMARK(BM_NeighbourLookup)->ArgName("dump")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    (void)enter_private_network();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_no_network.empty()) {
        std::printf("not measured: %s\n", g_no_network.c_str());
        return 0;
    }
    for (const int typed : {0, 1}) {
        std::printf("%s turn from the clock's address: fresh answer %.2f ms, aged answer %.2f ms, %.2f ms more "
                    "(target <= 1 ms)\n",
                    typed ? "typed" : "voice", g_fresh_ms[typed], g_aged_ms[typed], g_aged_ms[typed] - g_fresh_ms[typed]);
    }
    return 0;
}
