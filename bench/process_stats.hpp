#pragma once
// Resident memory and CPU time of a process, from /proc.
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace vantrel::bench {

// A KiB field of /proc/<pid>/status ("VmRSS", "VmHWM"); -1 when unknown.
inline long status_kib(const std::string& pid, const char* field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// VmRSS in KiB; -1 when unknown.
inline long rss_kib(pid_t pid) { return status_kib(std::to_string(pid), "VmRSS"); }

// This process's field, for benchmarks that measure themselves.
inline long own_status_kib(const char* field) { return status_kib("self", field); }

// Resets this process's peak (VmHWM) to its current resident size.
inline bool reset_own_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}

// User plus system CPU time of the process, in seconds; -1 when unknown.
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    // Its own time and that of the children it has reaped.
    unsigned long long ticks = 0;
    for (int i = 3; i <= 17 && fields >> f; ++i)
        if (i >= 14) ticks += std::stoull(f);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Each living thread's CPU time in nanoseconds by its id, from the
// scheduler's count in /proc/<pid>/task/*/schedstat.
inline std::map<std::string, unsigned long long> thread_cpu_ns(pid_t pid) {
    std::map<std::string, unsigned long long> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run) out[task.path().filename().string()] = run;
    }
    return out;
}

// The most any one thread ran between two readings, in seconds.
inline double busiest_thread_seconds(const std::map<std::string, unsigned long long>& before,
                                     const std::map<std::string, unsigned long long>& after) {
    unsigned long long most = 0;
    for (const auto& [tid, ns] : after) {
        const auto it = before.find(tid);
        const unsigned long long ran = ns - (it == before.end() ? 0 : std::min(ns, it->second));
        most = std::max(most, ran);
    }
    return static_cast<double>(most) / 1e9;
}

// The CPU time of the process's living threads, user and system together, in
// seconds to the nanosecond (the scheduler's count), where cpu_seconds counts
// clock ticks of 10 ms; -1 when unknown. Threads that already ended are not
// counted.
inline double thread_cpu_seconds(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    unsigned long long ns = 0;
    bool any = false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run) {
            ns += run;
            any = true;
        }
    }
    return any ? static_cast<double>(ns) / 1e9 : -1;
}

// Lets every thread the process has now run only on `cpus` (threads it
// starts later inherit their starter's set); false when one could not be
// moved.
inline bool place_threads(pid_t pid, const cpu_set_t& cpus) {
    bool all = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (::sched_setaffinity(tid, sizeof cpus, &cpus) != 0) all = false;
    }
    return all && !ec;
}

}  // namespace vantrel::bench
