#pragma once
// Child processes: always an argument vector (never a shell), always reaped.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.hpp"  // find_program
#include "util/result.hpp"

namespace vantrel::platform {

struct ProcessSpec {
    std::vector<std::string> argv;                     // argv[0] is the program path
    std::optional<std::string> stdin_data;             // nothing: stdin is /dev/null
    std::chrono::milliseconds timeout{0};              // 0: no limit
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> env_set;  // added to / replacing our environment
    std::vector<std::string> env_unset;
    std::size_t max_output = 16 * 1024 * 1024;         // per stream; the rest is discarded
    // false: stdout and stderr go to /dev/null and only the child itself is
    // waited for, so a descendant it leaves running (xclip keeps the
    // selection that way) cannot hold the caller on an open pipe.
    bool capture_output = true;
    // With a time limit: at the limit the child gets SIGTERM instead of
    // SIGKILL, and SIGKILL only when it is still there this long after; the
    // caller gets its answer at the limit while the end is awaited and the
    // child reaped in the background. Nothing: SIGKILL at the limit.
    std::optional<std::chrono::milliseconds> kill_grace;
};

struct ProcessOutput {
    int exit_code = -1;        // valid when !signaled
    bool signaled = false;
    int term_signal = 0;
    bool timed_out = false;    // killed by us at the time limit
    std::string out;
    std::string err;
    // The system's text when writing stdin_data failed (the child closed its
    // input early, for example); nothing when it was written whole.
    std::optional<std::string> stdin_error;
    bool success() const { return !signaled && !timed_out && exit_code == 0; }
};

// Runs to completion, capturing stdout and stderr. The error case is only
// "could not start" (the system's text); a non-zero exit is a value.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// A started child whose output goes to /dev/null. The handle reaps it: wait()
// blocks for the end, terminate() signals it only while it is still ours
// (not yet reaped), and the destructor of the last handle reaps it in the
// background so no zombie is left.
class ChildProcess {
public:
    static Result<ChildProcess> spawn(const ProcessSpec& spec);

    pid_t pid() const;
    // Waits for the end; gives the exit status as waitpid reports it.
    int wait();
    // Waits at most `limit` for the end: the status when it came, nothing
    // when the child still runs (it stays ours and unreaped).
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // SIGTERM (or the given signal) while the child is alive and unreaped.
    bool terminate(int sig = 15);
    bool finished() const;

    ChildProcess() = default;
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ~ChildProcess();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vantrel::platform
