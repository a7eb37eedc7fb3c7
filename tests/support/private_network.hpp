#pragma once
// A private network for one test: the body runs on a thread of its own that
// has left the machine's network (a network namespace of its own, which
// needs root), with the loopback interface up and whatever iproute2's batch
// lines add (addresses that are not loopback ones on lo, a veth pair,
// neighbour entries). Threads the body starts, a runtime's among them, are
// in it too, so a peer can connect from an address such as 192.168.77.40
// while nothing reaches the machine's own interfaces or tables.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

// Runs the body in the private network; why not (not root, no `ip`) when
// there is none, for the test to skip. A failed setup fails the test.
inline std::string in_private_network(const std::vector<std::string>& ip_batch, const std::function<void()>& body) {
    if (ip_program().empty()) return "no ip program (iproute2) here";
    std::string skip;
    std::thread thread([&] {
        // The calling thread alone leaves: the rest of the process stays.
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("a network namespace of its own needs root: ") + std::strerror(errno);
            return;
        }
        std::vector<std::string> lines{"link set lo up"};
        lines.insert(lines.end(), ip_batch.begin(), ip_batch.end());
        if (auto failed = run_ip_batch(lines); !failed.empty()) {
            ADD_FAILURE() << failed;
            return;
        }
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "thrown: " << e.what();
        }
    });
    thread.join();
    return skip;
}

}  // namespace vantrel::testing
