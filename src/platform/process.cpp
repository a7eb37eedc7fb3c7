/*
 * Starts child processes in two ways. A run-to-completion call feeds stdin and gathers output in
 * one poll loop, then collects the exit status with the same time limit still running; a handle
 * starts a child on /dev/null and lets its owner wait for it or signal it later. Both go through
 * one spawn helper that sets up descriptors, environment and signal state. A pid is signalled only
 * while unreaped, so the number cannot have passed to another process; the handle keeps that rule
 * with a mutex around reaping and signalling.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/time.hpp"

extern char** environ;

namespace vantrel::platform {
namespace {

// Owns its descriptors, with -1 for a closed one, so closing twice does nothing and an early
// return releases whatever is open.
struct Pipe {
    int rd = -1, wr = -1;
    ~Pipe() { close_rd(); close_wr(); }
    void close_rd() { if (rd >= 0) ::close(rd); rd = -1; }
    void close_wr() { if (wr >= 0) ::close(wr); wr = -1; }
};

Status make_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps these ends out of a child another thread starts meanwhile; an inherited
    // write end would hold back end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(util::errno_text(errno));
    p.rd = fds[0];
    p.wr = fds[1];
    return {};
}

std::vector<std::string> build_env(const ProcessSpec& spec) {
    std::vector<std::string> env;
    // Names to be set are dropped from the inherited entries too, so the old value does not stand
    // beside the new one. A name in both lists ends up set, as env_set is appended last.
    std::set<std::string> drop(spec.env_unset.begin(), spec.env_unset.end());
    for (const auto& kv : spec.env_set) drop.insert(kv.first);
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Without an '=' eq is npos, and the whole entry counts as the name.
        if (drop.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& kv : spec.env_set) env.push_back(kv.first + "=" + kv.second);
    return env;
}

struct Spawned {
    pid_t pid = -1;
};

// Starts the child with the given descriptors for 0, 1 and 2.
Result<pid_t> spawn_child(const ProcessSpec& spec, int in_fd, int out_fd, int err_fd) {
    if (spec.argv.empty()) return make_error("empty command line");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies at 0, 1 and 2 do not carry close-on-exec, so they survive the exec while the
    // originals close.
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no signal blocked and default handling; otherwise it would inherit the
    // SIGPIPE block that run_process holds while spawning.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Must outlive the spawn call, since envp only points into these strings.
    auto env_strings = build_env(spec);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // argv[0] is taken as a path, with no PATH search, and a failure comes back as the return
    // value, not in errno.
    int rc = ::posix_spawn(&pid, spec.argv[0].c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return make_error(util::errno_text(rc));
    return pid;
}

// Sleeps until `pid`, our child and not yet reaped, has ended or the
// monotonic clock reaches `deadline_ms`; reaps nothing. A pidfd wakes us the
// moment the child ends, where a nap would leave it waiting for the nap's end.
void await_exit(pid_t pid, std::int64_t deadline_ms) {
    const std::int64_t left = deadline_ms - util::monotonic_ms();
    if (left <= 0) return;
    // The descriptor is readable once the child has ended, even if that happened before it was
    // opened, because an unreaped pid stays valid.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd, nap for 2 ms at most and let the caller's loop look again.
    if (fd < 0) {
        ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left, 2) * 1000));
        return;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    ::close(fd);
}

int open_null(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

// Blocks SIGPIPE on this thread while it writes to a child's input, and
// swallows one raised meanwhile, so a closed pipe shows up as EPIPE.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        // A SIGPIPE that was already pending is not ours, so the destructor must leave it in
        // place.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
    }
    ~SigpipeBlock() {
        // Drained before the old mask returns, since unblocking with the signal still pending
        // would deliver it. The zero timeout ends the loop as soon as none is left.
        if (!was_pending_) {
            timespec zero{};
            while (::sigtimedwait(&pipe_set_, nullptr, &zero) > 0) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_set_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

void fill_status(ProcessOutput& out, int status) {
    if (WIFEXITED(status)) {
        out.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signaled = true;
        out.term_signal = WTERMSIG(status);
    }
}


// SIGTERM now, SIGKILL when the child is still there after `grace`; a thread
// of its own waits and reaps, so the caller need not. Only that thread reaps
// the pid, so the late SIGKILL can never hit a recycled one.
void end_with_grace(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    std::thread([pid, grace] {
        const std::int64_t kill_at = util::monotonic_ms() + grace.count();
        int status = 0;
        for (;;) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            // Reaped, or nothing left to wait for: either way the pid must not be signalled after
            // this.
            if (w == pid || (w < 0 && errno != EINTR)) return;
            if (util::monotonic_ms() >= kill_at) break;
            await_exit(pid, kill_at);
        }
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
    Pipe in, out, err;
    if (spec.capture_output) {
        VANTREL_TRY_STATUS(make_pipe(out));
        VANTREL_TRY_STATUS(make_pipe(err));
    } else {
        // Only wr is set: out.rd stays -1, so the loop below has no output to read.
        out.wr = open_null(O_WRONLY);
        if (out.wr < 0) return make_error(util::errno_text(errno));
    }
    int null_in = -1;
    if (spec.stdin_data) {
        VANTREL_TRY_STATUS(make_pipe(in));
    } else {
        null_in = open_null(O_RDONLY);
        if (null_in < 0) return make_error(util::errno_text(errno));
    }
    // A child that closes its input early must give EPIPE, not kill us.
    std::optional<SigpipeBlock> no_sigpipe;
    if (spec.stdin_data) no_sigpipe.emplace();
    // Without capture err has no pipe, and stderr shares stdout's /dev/null descriptor.
    auto pid_r = spawn_child(spec, spec.stdin_data ? in.rd : null_in, out.wr, err.wr >= 0 ? err.wr : out.wr);
    if (null_in >= 0) ::close(null_in);
    if (!pid_r) return std::move(pid_r).error();
    pid_t pid = *pid_r;
    // Our copies of the child's ends must go: while we held a write end, reading would never reach
    // end of file.
    in.close_rd();
    out.close_wr();
    err.close_wr();

    ProcessOutput result;
    std::size_t in_off = 0;
    // Non-blocking, so a write larger than the pipe's free space sends what fits and goes back to
    // poll. Empty data closes the pipe at once, giving the child end of file.
    if (spec.stdin_data) {
        ::fcntl(in.wr, F_SETFL, O_NONBLOCK);
        if (spec.stdin_data->empty()) in.close_wr();
    }
    // 0 stands for no limit. With the clock at 5000 and a timeout of 200 the deadline is 5200; at
    // 5150 poll may wait 50.
    const std::int64_t deadline = spec.timeout.count() > 0 ? util::monotonic_ms() + spec.timeout.count() : 0;
    char buf[65536];
    // One poll over the open pipes avoids a deadlock where the child blocks on a full stdout while
    // we block on its stdin. With neither capture nor stdin data no pipe is open and the loop is
    // skipped.
    while (out.rd >= 0 || err.rd >= 0 || in.wr >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out.rd >= 0) { fds[n] = {out.rd, POLLIN, 0}; idx_out = n++; }
        if (err.rd >= 0) { fds[n] = {err.rd, POLLIN, 0}; idx_err = n++; }
        if (in.wr >= 0) { fds[n] = {in.wr, POLLOUT, 0}; idx_in = n++; }
        int wait_ms = -1;
        if (deadline) {
            auto left = deadline - util::monotonic_ms();
            if (left <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left);
        }
        int rc = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.rd, buf, sizeof buf);
            // End of file or a read error closes this stream; an interrupted read is tried again
            // on the next round.
            if (got <= 0) {
                if (got < 0 && errno == EINTR) return;
                p.close_rd();
                return;
            }
            // Reading goes on past the limit so the child does not block on a full pipe. With
            // max_output 10 and 8 bytes held, a read of 5 keeps 2 and the next keeps none.
            std::size_t room = spec.max_output > sink.size() ? spec.max_output - sink.size() : 0;
            sink.append(buf, std::min(room, static_cast<std::size_t>(got)));
        };
        drain(idx_out, out, result.out);
        drain(idx_err, err, result.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const std::string& data = *spec.stdin_data;
            ssize_t put = ::write(in.wr, data.data() + in_off, data.size() - in_off);
            // A full pipe or an interrupted write leaves in_off as it is for the next round;
            // another error, such as EPIPE, ends the input but not the run.
            if (put < 0 && errno != EAGAIN && errno != EINTR) {
                result.stdin_error = util::errno_text(errno);
                in.close_wr();
            }
            if (put > 0) in_off += static_cast<std::size_t>(put);
            if (in_off >= data.size()) in.close_wr();
        }
    }
    in.close_wr();
    // Returns with the output read so far and exit_code still -1, as the child has not been reaped
    // yet.
    if (result.timed_out && spec.kill_grace) {
        end_with_grace(pid, *spec.kill_grace);
        return result;
    }
    if (result.timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    if (!result.timed_out && deadline) {
        // Output closed; the child may still linger. Keep to the limit.
        for (;;) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                fill_status(result, status);
                return result;
            }
            // No status could be collected: exit_code stays -1, so success() is false.
            if (w < 0 && errno != EINTR) return result;
            if (util::monotonic_ms() >= deadline) {
                result.timed_out = true;
                if (spec.kill_grace) {
                    end_with_grace(pid, *spec.kill_grace);
                    return result;
                }
                ::kill(pid, SIGKILL);
                // Goes on to the blocking waitpid below, which reaps the killed child.
                break;
            }
            await_exit(pid, deadline);
        }
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a kill at the limit the status is left out, and timed_out alone reports the end.
    if (!result.timed_out) fill_status(result, status);
    return result;
}

// pid is fixed after spawn. The mutex guards reaped and status, and is held across both the
// reaping waitpid and the kill, so a signal cannot fall between reaping and the flag.
struct ChildProcess::State {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

Result<ChildProcess> ChildProcess::spawn(const ProcessSpec& spec) {
    int null_in = open_null(O_RDONLY);
    int null_out = open_null(O_WRONLY);
    if (null_in < 0 || null_out < 0) {
        if (null_in >= 0) ::close(null_in);
        if (null_out >= 0) ::close(null_out);
        return make_error(util::errno_text(errno));
    }
    auto pid = spawn_child(spec, null_in, null_out, null_out);
    ::close(null_in);
    ::close(null_out);
    if (!pid) return std::move(pid).error();
    ChildProcess c;
    c.state_ = std::make_shared<State>();
    c.state_->pid = *pid;
    return c;
}

// Still gives the number after the child is reaped, when it may belong to another process.
pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

// With several waiters, the first to take the lock after the end reaps, and the rest return the
// stored status. The value is undecoded: an exit code of 3 reads as 768.
int ChildProcess::wait() {
    if (!state_) return -1;
    auto st = state_;
    {
        std::lock_guard lock(st->mutex);
        if (st->reaped) return st->status;
    }
    // Wait for the end without reaping, so terminate() can never signal a
    // recycled pid: the pid stays ours until we reap under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(st->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(st->mutex);
    if (!st->reaped) {
        int status = 0;
        while (::waitpid(st->pid, &status, 0) < 0 && errno == EINTR) {
        }
        st->status = status;
        st->reaped = true;
    }
    return st->status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (!state_) return -1;
    const std::int64_t deadline = util::monotonic_ms() + limit.count();
    for (;;) {
        {
            // The lock must end with this block, because wait() takes the same non-recursive
            // mutex.
            std::lock_guard lock(state_->mutex);
            if (state_->reaped) return state_->status;
        }
        // Looks without reaping, as wait() does, so the pid stays ours.
        siginfo_t info{};
        int rc = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // With WNOHANG a child that still runs also gives 0, but leaves si_pid at 0; a nonzero one
        // means it has ended and wait() can collect it.
        if (rc == 0 && info.si_pid != 0) return wait();
        if (rc != 0 && errno != EINTR) return wait();  // not waitable any more: collect what is left
        // Tested after the look, so a limit of 0 still checks once.
        if (util::monotonic_ms() >= deadline) return std::nullopt;
        await_exit(state_->pid, deadline);
    }
}

// True means the signal was accepted, not that the child was running: one that has ended but is
// unreaped accepts it too.
bool ChildProcess::terminate(int sig) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return false;
    return ::kill(state_->pid, sig) == 0;
}

// Tells whether the child was reaped, not whether it still runs: one that ended without being
// waited for gives false. An empty handle counts as finished.
bool ChildProcess::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->reaped;
}

// The state moves into the thread's own handle. Its wait() sets reaped, so that handle's
// destructor returns early and starts no further thread.
ChildProcess::~ChildProcess() {
    if (!state_ || state_.use_count() > 1) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->reaped) return;
    }
    // Nobody waits any more: reap in the background so no zombie is left.
    std::thread([c = ChildProcess(std::move(*this))]() mutable { c.wait(); }).detach();
}

}  // namespace vantrel::platform
