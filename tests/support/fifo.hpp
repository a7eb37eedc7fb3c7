#pragma once
// A FIFO in a file's place, and a hang catcher for code that must not block
// on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vantrel::testing {

inline void make_fifo(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for " + p.string());
}

// Runs fn on its own thread and tells whether it ended within `limit`. When
// it did not, the FIFO is opened for writing and closed, which releases a
// reader stuck in open() or read(), so the thread can still be joined.
template <class F>
bool finishes_beside_fifo(const std::filesystem::path& fifo, F fn,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread worker([&] {
        fn();
        done.set_value();
    });
    const bool in_time = ended.wait_for(limit) == std::future_status::ready;
    while (ended.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    worker.join();
    return in_time;
}

}  // namespace vantrel::testing
