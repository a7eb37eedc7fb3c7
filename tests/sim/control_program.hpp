#pragma once
// The frame of the simulator programs (clock-sim, cloud-sim): they print
// their addresses, answer control lines on standard input and run until
// SIGINT or SIGTERM.
#include <signal.h>

#include <functional>
#include <string>

namespace vantrel::sim {

// Blocks SIGINT and SIGTERM in this thread; call it before any server thread
// starts so that only the waiting in `serve_control_lines` receives them.
sigset_t block_stop_signals();

// Answers every non-empty line of standard input with one line from
// `control`, until one of `stop` arrives; then leaves the process at once,
// before a detached reader could touch servers being destroyed. The end of
// standard input ends only the control, never the servers.
[[noreturn]] void serve_control_lines(const sigset_t& stop, std::function<std::string(const std::string&)> control);

}  // namespace vantrel::sim
