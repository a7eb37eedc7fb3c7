#pragma once
// vantrel-desktop with its window, started as its own process on a private
// Xvfb display and session bus with a given HOME, and the means to watch it:
// its window, what the page shows, and the memory of its process tree.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/desktop_process.hpp"
#include "support/files.hpp"
#include "support/proc_tree.hpp"
#include "support/temp_home.hpp"
#include "support/x11_session.hpp"
#include "util/fs.hpp"

extern char** environ;

namespace vantrel::testing {

// The band at the top of the test page: grey while it waits, orange once
// get_settings answered, green once "tabberly://settings" arrived.
inline constexpr Rgb kBandWaiting{0x5f, 0x63, 0x68};
inline constexpr Rgb kBandConnected{0xff, 0x55, 0x00};
inline constexpr Rgb kBandUpdated{0x10, 0xb9, 0x81};

inline bool near(Rgb a, Rgb b) {
    auto d = [](int x, int y) { return x > y ? x - y : y - x; };
    return d(a.r, b.r) <= 3 && d(a.g, b.g) <= 3 && d(a.b, b.b) <= 3;
}

// vantrel-desktop serving the test page (tests/test_page) instead of the web
// interface.
inline std::filesystem::path test_page_binary() {
    return desktop_binary().parent_path().parent_path() / "tests/vantrel-desktop-test-page";
}

class WindowProcess {
public:
    // `extra_env` entries ("NAME=value") are added to the child's environment
    // and win over clock_search_env(home), which keeps the watch loop off the
    // network and real serial devices.
    WindowProcess(const TempHome& home, const PrivateSession& session, std::vector<std::string> extra_env = {},
                  const std::filesystem::path& program = desktop_binary())
        : out_(home.path() / "stdout.txt"), err_(home.path() / "stderr.txt") {
        std::vector<std::string> own;
        for (const auto& [name, value] : clock_search_env(home)) {
            const std::string prefix = name + "=";
            const bool given = std::any_of(extra_env.begin(), extra_env.end(),
                                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
            if (!given) own.push_back(prefix + value);
        }
        std::vector<std::string> env_strings;
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            bool replaced = false;
            for (std::string_view name : {"HOME=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_DATA_HOME=",
                                          "XDG_CACHE_HOME=", "WAYLAND_DISPLAY=", "VANTREL_MDNS_DESTINATION=",
                                          "VANTREL_SERIAL_DIR=", "VANTREL_SERIAL_PREFIX=", "VANTREL_USB_LOCK_FILE=",
                                          "VANTREL_FIRMWARE_CATALOG_URL="})
                replaced = replaced || entry.rfind(name, 0) == 0;
            if (!replaced) env_strings.emplace_back(entry);
        }
        for (auto& e : own) env_strings.push_back(std::move(e));
        env_strings.push_back("HOME=" + home.path().string());
        env_strings.push_back("DISPLAY=" + session.display());
        env_strings.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.bus_address());
        for (auto& e : extra_env) env_strings.push_back(std::move(e));
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::string bin = program.string();
        char* argv[] = {bin.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~WindowProcess() { (void)stop(); }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            exit_status_ = status;
            return false;
        }
        return true;
    }
    // SIGTERM, then the wait status (-1 when it had already ended unseen).
    int stop(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        if (pid_ <= 0) return exit_status_;
        ::kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_status_ = status;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        exit_status_ = status;
        return status;
    }
    std::string stderr_text() const { return read_file(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

// Whether a screenshot shows a drawn page: several colours, none of them
// covering nearly all of it.
inline bool looks_drawn(const Screenshot& shot) {
    std::map<std::uint32_t, long> counts;
    for (int y = 0; y < shot.height; y += 2)
        for (int px = 0; px < shot.width; px += 2) {
            auto c = shot.at(px, y);
            ++counts[(std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b];
        }
    long total = static_cast<long>((shot.width + 1) / 2) * ((shot.height + 1) / 2);
    long most = 0;
    for (const auto& [k, n] : counts) most = std::max(most, n);
    return total > 0 && counts.size() >= 8 && most < total * 95 / 100;
}

// Waits until the window shows a drawn page that has settled (two
// screenshots a second apart alike, or drawn for 10 s where something keeps
// moving); gives that screenshot.
inline std::optional<Screenshot> wait_for_drawn_page(XClient& x, Window w, std::chrono::seconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    std::optional<Screenshot> last;
    std::optional<std::chrono::steady_clock::time_point> drawn_since;
    while (std::chrono::steady_clock::now() < until) {
        auto shot = x.screenshot(w);
        if (shot && looks_drawn(*shot)) {
            auto now = std::chrono::steady_clock::now();
            if (!drawn_since) drawn_since = now;
            bool alike = last && last->width == shot->width && last->height == shot->height && last->rgba == shot->rgba;
            if (alike || now - *drawn_since >= std::chrono::seconds(10)) return shot;
            last = std::move(shot);
        } else {
            last.reset();
            drawn_since.reset();
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return std::nullopt;
}

// Waits until the pixel shows the colour; gives the last screenshot.
inline std::optional<Screenshot> wait_for_colour(XClient& x, Window w, int px, int py, Rgb colour,
                                                 std::chrono::seconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    std::optional<Screenshot> shot;
    while (std::chrono::steady_clock::now() < until) {
        shot = x.screenshot(w);
        if (shot && shot->width > px && shot->height > py && near(shot->at(px, py), colour)) return shot;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

struct TreeMemory {
    long rss_kib = 0;  // resident, shared pages counted in every process
    long pss_kib = 0;  // proportional: shared pages split between processes
    int processes = 0;
    double cpu_seconds = 0;  // user plus system time so far
};

// A kB field of a /proc file of "Name: value kB" lines; 0 when the process
// has ended.
inline long status_field_kib(const std::string& file, std::string_view field) {
    auto text = util::read_file_bounded(file, 64 * 1024);
    if (!text) return 0;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return 0;
}

// The process and all its descendants; one that ends meanwhile counts what
// could still be read of it.
inline TreeMemory tree_memory(pid_t root) {
    TreeMemory m;
    for (const auto& p : process_tree(root)) {
        std::string base = "/proc/" + std::to_string(p.pid);
        m.rss_kib += status_field_kib(base + "/status", "VmRSS:");
        m.pss_kib += status_field_kib(base + "/smaps_rollup", "Pss:");
        m.cpu_seconds += p.cpu_seconds;
        ++m.processes;
    }
    return m;
}

// WebKit's processes below `root`.
inline int webkit_processes(pid_t root) { return descendants_named(root, "WebKit"); }

}  // namespace vantrel::testing
