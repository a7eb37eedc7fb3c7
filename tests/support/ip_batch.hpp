#pragma once
// iproute2's `ip -batch`, for tests and benchmarks that build a network of
// their own (addresses, a veth pair, neighbour entries).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vantrel::testing {

// iproute2's program, wherever the system keeps it; empty when there is none.
inline std::string ip_program() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (std::filesystem::exists(path)) return path;
    return {};
}

// Runs `ip -batch -` with the lines; the failure's text, empty when it ran.
inline std::string run_ip_batch(const std::vector<std::string>& lines) {
    const std::string ip = ip_program();
    if (ip.empty()) return "no ip program";
    std::string batch;
    for (const auto& line : lines) batch += line + "\n";
    platform::ProcessSpec spec;
    spec.argv = {ip, "-batch", "-"};
    spec.stdin_data = batch;
    spec.timeout = std::chrono::seconds(120);
    auto out = platform::run_process(spec);
    if (!out) return out.error().text();
    if (!out->success()) return "ip -batch: " + out->err;
    return {};
}

}  // namespace vantrel::testing
