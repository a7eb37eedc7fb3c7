/*
 * Splits a simulator program in two: a detached thread answers control lines while the calling
 * thread sleeps in sigwait, which needs the stop signals to be blocked already.
 */
#include "sim/control_program.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace vantrel::sim {

sigset_t block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

void serve_control_lines(const sigset_t& stop, std::function<std::string(const std::string&)> control) {
    std::thread([control = std::move(control)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            const std::string answer = control(line);
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
        }
    }).detach();
    int sig = 0;
    sigwait(&stop, &sig);
    std::fflush(stdout);
    // Skips destructors and atexit handlers and need not flush stdio, hence the fflush before it.
    std::_Exit(0);
}

}  // namespace vantrel::sim
