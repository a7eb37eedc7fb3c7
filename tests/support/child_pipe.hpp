#pragma once
// A pipe between a test and the next child process started (by the test or
// by the code under test): the child inherits one end and names it by path,
// /dev/fd/N (a shell's redirections reach only descriptors up to 9); the test
// keeps the other, close-on-exec. A child that writes its record there says
// when each step happened, and the record ends exactly when the child (and
// everything it started with the end) has ended. A child that reads from it
// waits until the test closes its end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace vantrel::testing {

class ChildPipe {
public:
    enum class Child { writes, reads };

    explicit ChildPipe(Child child) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        ours_ = child == Child::writes ? fds[0] : fds[1];
        theirs_ = child == Child::writes ? fds[1] : fds[0];
        // Inherited by whatever starts next; no other child may start
        // meanwhile, or it holds the end too.
        ::fcntl(theirs_, F_SETFD, 0);
    }
    ~ChildPipe() {
        close_child_end();
        close_our_end();
    }
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;

    std::string child_path() const { return "/dev/fd/" + std::to_string(theirs_); }
    // Once the child has started: from then on only the child holds its end.
    void close_child_end() { close(theirs_); }
    // For a reading child: the end of its input.
    void close_our_end() { close(ours_); }

    struct Record {
        std::string text;
        bool ended = false;  // every writer let go; false: the hang catcher came first
    };
    // What the child wrote, up to the moment every holder of its end let go.
    Record read_to_end(std::chrono::milliseconds hang = std::chrono::seconds(30)) {
        Record r;
        const auto give_up = std::chrono::steady_clock::now() + hang;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return r;
            pollfd p{ours_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return r;
            if (p.revents == 0) continue;
            char buf[256];
            const ssize_t got = ::read(ours_, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                r.ended = got == 0;
                return r;
            }
            r.text.append(buf, static_cast<std::size_t>(got));
        }
    }

private:
    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int ours_ = -1;
    int theirs_ = -1;
};

}  // namespace vantrel::testing
