// Runs the clock simulator by hand: prints the serial port path and answers
// until interrupted.
//   clock-sim [--fw-version V] [--variant NAME] [--pace] [--noise] [--crlf]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/serial_sim.hpp"

int main(int argc, char** argv) {
    auto model = vantrel::sim::make_clock_model();
    vantrel::sim::SerialSwitches sw;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fw-version" && i + 1 < argc) model->fw_version = argv[++i];
        else if (a == "--variant" && i + 1 < argc) model->fw_variant = argv[++i];
        else if (a == "--pace") sw.pace_115200 = true;
        else if (a == "--noise") sw.log_noise = true;
        else if (a == "--crlf") sw.crlf = true;
        else {
            std::fprintf(stderr, "usage: clock-sim [--fw-version V] [--variant NAME] [--pace] [--noise] [--crlf]\n");
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the simulator's thread starts
    vantrel::sim::SerialClockSim sim(model, sw);
    std::printf("%s\n", sim.port_path().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
