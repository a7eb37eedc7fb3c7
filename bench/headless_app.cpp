// The headless application as a process: resident memory after start and
// after idling with its watch loop running, the CPU time it consumed idling
// (read from /proc, user + system with reaped children, as a share of one core), and the round
// trip of get_settings over the bridge against a minimal loopback server
// that returns the same bytes, the two asked alternately in the same run.
// Both the round trip and the CPU time each server spends per call
// (`cpu_ratio`) are taken with the client and both servers on one CPU; the
// same series left to the kernel's placement follows, for comparison.
//
//   bench_headless_app [--idle_seconds=N] [benchmark flags]   (N defaults to 60)
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/desktop_process.hpp"
#include "loopback_home.hpp"
#include "process_stats.hpp"
#include "seconds_flag_main.hpp"

namespace {

int g_idle_seconds = 60;

using vantrel::bench::cpu_seconds;
using vantrel::bench::rss_kib;
using vantrel::bench::busiest_thread_seconds;
using vantrel::bench::thread_cpu_ns;
using vantrel::bench::thread_cpu_seconds;

void BM_IdleFootprint(benchmark::State& state) {
    vantrel::testing::TempHome home;
    vantrel::bench::write_loopback_settings();
    vantrel::testing::DesktopProcess app(home, vantrel::bench::loopback_env());
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    for (auto _ : state) {
        state.counters["rss_after_start_KiB"] = static_cast<double>(rss_kib(app.pid()));
        double before = cpu_seconds(app.pid());
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
        double after = cpu_seconds(app.pid());
        double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["idle_seconds"] = g_idle_seconds;
        state.counters["idle_cpu_ms"] = (after - before) * 1000.0;
        state.counters["cpu_pct"] = (after - before) / span * 100.0;
        state.counters["rss_after_idle_KiB"] = static_cast<double>(rss_kib(app.pid()));
    }
}
BENCHMARK(BM_IdleFootprint)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A keep-alive HTTP/1.1 connection to 127.0.0.1 on plain sockets, the same
// for both servers: writes the request, reads one response by its
// Content-Length.
class Connection {
public:
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // The whole response (head and body); empty on failure.
    std::string call(const std::string& request) {
        if (!write_all(fd_, request)) return {};
        return read_response(fd_, buffer_);
    }

    static bool write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One message by its Content-Length; what follows stays in `buffer`.
    static std::string read_response(int fd, std::string& buffer) {
        for (;;) {
            auto head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                auto at = buffer.find("Content-Length: ");
                if (at == std::string::npos || at > head_end) at = buffer.find("content-length: ");
                if (at != std::string::npos && at < head_end) length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
                std::size_t total = head_end + 4 + length;
                if (buffer.size() >= total) {
                    std::string message = buffer.substr(0, total);
                    buffer.erase(0, total);
                    return message;
                }
            }
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// The least a server can do: blocking sockets, every request answered with
// the same bytes. It runs in a process of its own, as the program does, so
// neither server shares the client's process (a wake-up inside one process
// is cheaper than one across two, and favoured whichever server had it).
class MinimalServer {
public:
    explicit MinimalServer(const std::string& response) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        pid_ = ::fork();
        if (pid_ == 0) {
            serve(listener, response);
            ::_exit(0);
        }
        ::close(listener);
    }
    ~MinimalServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    static void serve(int listener, const std::string& response) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string buffer;
        while (!Connection::read_response(client, buffer).empty())
            if (!Connection::write_all(client, response)) break;
    }

    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// One series of calls, each server asked in turn.
struct Series {
    std::vector<double> bridge_us, loopback_us;  // round trips
    double bridge_cpu_us = 0;                    // the program's CPU per call, all threads
    double call_thread_cpu_us = 0;               // its busiest thread's (the connection's)
    double loopback_cpu_us = 0;                  // the minimal server's
};

// Asks both servers alternately; `next` returns false to stop. False when an
// answer differed.
template <class Next>
bool ask_alternately(Connection& bridge, Connection& loopback, const std::string& request, const std::string& first,
                     pid_t app, pid_t minimal, Series& out, Next next) {
    using clock = std::chrono::steady_clock;
    // Each server process's own CPU time over the calls (user and system,
    // its kernel work for the sockets included), counted to the nanosecond
    // per thread; the bridge's connection thread lives through the run.
    const double cpu_before = thread_cpu_seconds(app);
    const auto threads_before = thread_cpu_ns(app);
    const double minimal_before = thread_cpu_seconds(minimal);
    bool same = true;
    while (next()) {
        auto t0 = clock::now();
        auto a = bridge.call(request);
        auto t1 = clock::now();
        auto b = loopback.call(request);
        auto t2 = clock::now();
        if (a.size() != first.size() || b != first) {
            same = false;
            break;
        }
        out.bridge_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        out.loopback_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const auto calls = static_cast<double>(std::max<std::size_t>(1, out.bridge_us.size()));
    out.bridge_cpu_us = (thread_cpu_seconds(app) - cpu_before) * 1e6 / calls;
    out.call_thread_cpu_us = busiest_thread_seconds(threads_before, thread_cpu_ns(app)) * 1e6 / calls;
    out.loopback_cpu_us = (thread_cpu_seconds(minimal) - minimal_before) * 1e6 / calls;
    return same;
}

void BM_GetSettingsRoundTrip(benchmark::State& state) {
    vantrel::testing::TempHome home;
    vantrel::bench::write_loopback_settings();
    vantrel::testing::DesktopProcess app(home, vantrel::bench::loopback_env());
    if (!app.wait_ready()) {
        state.SkipWithError("vantrel-desktop did not start");
        return;
    }
    const std::string body = R"({"cmd":"get_settings","args":{}})";
    const std::string request = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port) +
                                "\r\nAuthorization: Bearer " + app.token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    Connection bridge(app.port);
    const std::string first = bridge.ok() ? bridge.call(request) : std::string();
    if (first.find("{\"ok\":true") == std::string::npos) {
        state.SkipWithError("get_settings failed");
        return;
    }
    MinimalServer minimal(first);
    Connection loopback(minimal.port());

    // Where the kernel wakes each side decides most of a call's time and
    // CPU: on this kind of machine a wake-up on another CPU costs more than
    // the whole call, and falls on whichever server the kernel happened to
    // place apart from the client. The figures with targets are taken with
    // the client and both servers on one CPU, so every wake-up is alike and
    // what differs is each server's own work; the same series unplaced
    // follows for comparison.
    cpu_set_t all{};
    ::sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one{};
    CPU_ZERO(&one);
    CPU_SET(std::max(0, ::sched_getcpu()), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0 || !vantrel::bench::place_threads(app.pid(), one) ||
        !vantrel::bench::place_threads(minimal.pid(), one)) {
        state.SkipWithError("could not place the client and servers on one CPU");
        return;
    }
    Series placed;
    const bool placed_same = ask_alternately(bridge, loopback, request, first, app.pid(), minimal.pid(), placed,
                                             [&] { return state.KeepRunning(); });
    ::sched_setaffinity(0, sizeof all, &all);
    vantrel::bench::place_threads(app.pid(), all);
    vantrel::bench::place_threads(minimal.pid(), all);
    if (!placed_same) {
        state.SkipWithError("an answer differed");
        return;
    }
    Series free_run;
    std::size_t left = placed.bridge_us.size();
    if (!ask_alternately(bridge, loopback, request, first, app.pid(), minimal.pid(), free_run,
                         [&] { return left > 0 && (--left, true); })) {
        state.SkipWithError("an answer differed");
        return;
    }

    state.counters["bridge_cpu_us_per_call"] = placed.bridge_cpu_us;
    state.counters["loopback_cpu_us_per_call"] = placed.loopback_cpu_us;
    state.counters["cpu_ratio"] = placed.loopback_cpu_us > 0 ? placed.bridge_cpu_us / placed.loopback_cpu_us : 0;
    // The connection's own thread, without the watch loop and the rest of
    // the process beside it.
    state.counters["bridge_thread_cpu_us_per_call"] = placed.call_thread_cpu_us;
    state.counters["thread_cpu_ratio"] =
        placed.loopback_cpu_us > 0 ? placed.call_thread_cpu_us / placed.loopback_cpu_us : 0;
    state.counters["bridge_us_median"] = median(placed.bridge_us);
    state.counters["loopback_us_median"] = median(placed.loopback_us);
    state.counters["bridge_us_mean"] = mean(placed.bridge_us);
    state.counters["loopback_us_mean"] = mean(placed.loopback_us);
    state.counters["ratio_median"] = median(placed.bridge_us) / median(placed.loopback_us);
    state.counters["ratio_mean"] = mean(placed.bridge_us) / mean(placed.loopback_us);
    state.counters["unplaced_cpu_ratio"] =
        free_run.loopback_cpu_us > 0 ? free_run.bridge_cpu_us / free_run.loopback_cpu_us : 0;
    state.counters["unplaced_bridge_cpu_us_per_call"] = free_run.bridge_cpu_us;
    state.counters["unplaced_loopback_cpu_us_per_call"] = free_run.loopback_cpu_us;
    state.counters["unplaced_ratio_median"] = median(free_run.bridge_us) / median(free_run.loopback_us);
    state.counters["answer_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_GetSettingsRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vantrel::bench::run_with_seconds_flag(argc, argv, "--idle_seconds=", g_idle_seconds);
}
