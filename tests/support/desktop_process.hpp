#pragma once
// vantrel-desktop --headless started as its own process with a given HOME;
// the bridge address and token are read from what it prints, and what it
// writes to stderr is kept beside it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_home.hpp"
#include "support/files.hpp"
#include "platform/env.hpp"

extern char** environ;

namespace vantrel::testing {

// The program beside the test or benchmark binaries of the same build.
inline std::filesystem::path desktop_binary() {
    if (auto dir = platform::env_var("VANTREL_TEST_BINARY_DIR")) return std::filesystem::path(*dir) / "src/vantrel-desktop";
    auto self = platform::current_executable();
    return self ? self->parent_path().parent_path() / "src/vantrel-desktop" : std::filesystem::path("vantrel-desktop");
}

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Where the program looks for a clock unless a test says otherwise: mDNS
// queries to a closed loopback port, serial candidates in an empty folder of
// the test's HOME and the USB lock file beside it, so the watch loop never
// multicasts or opens a real serial device; and the firmware catalogue on a
// closed loopback port, so no check reaches the maker's service; the LAN
// realtime server listens on 127.0.0.1 only.
inline EnvList clock_search_env(const TempHome& home) {
    std::error_code ec;
    std::filesystem::create_directories(home.path() / "dev", ec);
    return {{"VANTREL_MDNS_DESTINATION", "127.0.0.1:9"},
            {"VANTREL_SERIAL_DIR", (home.path() / "dev").string()},
            {"VANTREL_SERIAL_PREFIX", "ttyACM"},
            {"VANTREL_USB_LOCK_FILE", (home.path() / "usb-serial.lock").string()},
            {"VANTREL_FIRMWARE_CATALOG_URL", "http://127.0.0.1:9"},
            {"VANTREL_LAN_LISTEN_ADDRESS", "127.0.0.1"}};
}

// Which program runs, and what it does not inherit from the test's environment.
struct DesktopLaunch {
    std::filesystem::path binary = desktop_binary();
    std::vector<std::string> unset;
};

// The program under test; stopped with SIGTERM and reaped on destruction.
// `env` is added to (and wins over) clock_search_env(home).
class DesktopProcess {
public:
    explicit DesktopProcess(const TempHome& home, const EnvList& env = {}, const DesktopLaunch& launch = {})
        : out_(home.path() / "stdout.txt"), err_(home.path() / "stderr.txt") {
        EnvList own = clock_search_env(home);
        for (const auto& entry : env) {
            auto it = std::find_if(own.begin(), own.end(), [&](const auto& kv) { return kv.first == entry.first; });
            if (it != own.end()) it->second = entry.second;
            else own.push_back(entry);
        }
        own.emplace_back("HOME", home.path().string());
        std::vector<std::string> env_strings;
        for (char** e = environ; e && *e; ++e) {
            const std::string_view entry(*e);
            auto named = [&](std::string_view name) {
                return entry.size() > name.size() && entry.rfind(name, 0) == 0 && entry[name.size()] == '=';
            };
            const bool replaced = std::any_of(own.begin(), own.end(), [&](const auto& kv) { return named(kv.first); });
            const bool removed = std::any_of(launch.unset.begin(), launch.unset.end(), named);
            if (!replaced && !removed) env_strings.emplace_back(entry);
        }
        for (const auto& [name, value] : own) env_strings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::string bin = launch.binary.string();
        std::string flag = "--headless";
        char* argv[] = {bin.data(), flag.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
    }
    ~DesktopProcess() { (void)stop(); }

    // Waits for the announcement; false when it does not come in time.
    bool wait_ready(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            auto text = read_file(out_);
            auto b = text.find("bridge: http://127.0.0.1:");
            auto t = text.find("token: ");
            if (b != std::string::npos && t != std::string::npos && text.find('\n', t) != std::string::npos) {
                port = static_cast<std::uint16_t>(std::stoi(text.substr(b + 25)));
                token = text.substr(t + 7, text.find('\n', t) - t - 7);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // SIGTERM, then the exit status (-1 when it was not running).
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // Sends a signal and returns at once.
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // The exit status once the process has ended within `deadline`; nothing
    // when it still runs then (it is left running).
    std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
        if (pid_ <= 0) return std::nullopt;
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // SIGKILL and reap, for a process that would not end.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string stderr_text() const { return read_file(err_); }

    pid_t pid() const { return pid_; }

    std::uint16_t port = 0;
    std::string token;

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
};

}  // namespace vantrel::testing
