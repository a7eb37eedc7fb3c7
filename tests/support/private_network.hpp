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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ip_batch.hpp"

namespace vantrel::testing {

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
