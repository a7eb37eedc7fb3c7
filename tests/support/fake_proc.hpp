#pragma once
// A /proc of our own for the process list: one folder per process (ours, so
// the user's), with comm cut at 15 bytes as the kernel cuts it, cmdline
// holding argv[0], stat (state, parent, process group, session, controlling
// terminal as tty_nr, its foreground group, start time), status (its users),
// environ, and fd with a pipe and the terminal it holds open. Point
// DesktopTools::proc_root at dir() and DesktopTools::stat_device at
// devices(), which answers stat for those descriptors and for /dev/pts/<n>.
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_tools.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

// The tty_nr of /dev/pts/<n> as the kernel writes it in stat.
inline std::uint64_t pts_tty_nr(std::uint64_t n) { return (n & 0xff) | (136u << 8) | ((n & ~0xffull) << 12); }

// The st_dev of this machine's devpts in the tree's world, and of a pipe.
inline constexpr std::uint64_t kHostDevpts = 26;
inline constexpr std::uint64_t kPipeFs = 14;

struct FakeProcess {
    int pid = 0;
    std::string name;
    std::string argv0;  // empty: the name
    int parent = 1;
    std::uint64_t tty_nr = 0;
    std::uint64_t started = 0;
    std::vector<std::pair<std::string, std::string>> env;
    char state = 'S';
    int group = 0;             // 0: its own pid
    int foreground_group = 0;  // its terminal's; 0: its own group when it has a terminal, else -1
    int session = 0;           // 0: its own pid
    std::optional<uid_t> uid;  // real and effective user in status; none: ours
    // The devpts instance (st_dev) of the terminal it holds open (fd/1);
    // 0: this machine's. Another one is a container's terminal of that number.
    std::uint64_t terminal_dev = 0;
    bool terminal_open = true;  // false: fd holds only the pipe
    // Another terminal (its tty_nr) held open at fd/0 in place of the pipe,
    // below the process's own.
    std::uint64_t other_terminal_first = 0;
    // Its descriptors and environment shown to no one else, as the kernel
    // does for a process that is not dumpable: fd and environ without any
    // right. Root reads them all the same, so a test of it runs as an
    // ordinary account (support/ordinary_account.hpp).
    bool hidden = false;
};

class FakeProcTree {
public:
    const std::filesystem::path& dir() const { return dir_.path(); }

    void add(int pid, const std::string& name, const std::string& argv0 = "") {
        add(FakeProcess{.pid = pid, .name = name, .argv0 = argv0});
    }
    void add(const FakeProcess& p) {
        auto folder = dir_ / std::to_string(p.pid);
        std::filesystem::create_directories(folder);
        const std::string comm = p.name.substr(0, 15);
        write_file(folder / "comm", comm + "\n");
        std::string cmdline = p.argv0.empty() ? p.name : p.argv0;
        cmdline.push_back('\0');
        write_file(folder / "cmdline", cmdline);
        // pid (comm) state ppid pgrp session tty_nr tpgid flags minflt
        // cminflt majflt cmajflt utime stime cutime cstime priority nice
        // num_threads itrealvalue starttime ...
        const int group = p.group ? p.group : p.pid;
        const int foreground = p.foreground_group ? p.foreground_group : p.tty_nr ? group : -1;
        write_file(folder / "stat", std::to_string(p.pid) + " (" + comm + ") " + p.state + " " +
                                        std::to_string(p.parent) + " " + std::to_string(group) + " " +
                                        std::to_string(p.session ? p.session : p.pid) + " " + std::to_string(p.tty_nr) + " " +
                                        std::to_string(foreground) + " 4194304 100 0 0 0 5 2 0 0 20 0 1 0 " +
                                        std::to_string(p.started) + " 1000000 100 18446744073709551615\n");
        const std::string uid = std::to_string(p.uid.value_or(::geteuid()));
        write_file(folder / "status", "Name:\t" + comm + "\nUmask:\t0022\nState:\t" + p.state + "\nPid:\t" +
                                          std::to_string(p.pid) + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" +
                                          uid + "\nGid:\t0\t0\t0\t0\n");
        std::string environ;
        for (const auto& [key, value] : p.env) environ += key + "=" + value + '\0';
        if (std::filesystem::exists(folder / "environ"))
            std::filesystem::permissions(folder / "environ", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write);
        write_file(folder / "environ", environ);
        // Each descriptor holds "<st_dev> <st_rdev>" for devices() to answer.
        if (std::filesystem::exists(folder / "fd"))
            std::filesystem::permissions(folder / "fd", std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder / "fd");
        std::filesystem::create_directories(folder / "fd");
        auto device = [](std::uint64_t tty_nr) {
            const auto major_nr = static_cast<unsigned>((tty_nr >> 8) & 0xfff);
            const auto minor_nr = static_cast<unsigned>((tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00));
            return std::to_string(::makedev(major_nr, minor_nr));
        };
        write_file(folder / "fd" / "0", p.other_terminal_first
                                            ? std::to_string(kHostDevpts) + " " + device(p.other_terminal_first) + "\n"
                                            : std::to_string(kPipeFs) + " 0\n");
        if (p.tty_nr && p.terminal_open)
            write_file(folder / "fd" / "1",
                       std::to_string(p.terminal_dev ? p.terminal_dev : kHostDevpts) + " " + device(p.tty_nr) + "\n");
        if (p.hidden) {
            std::filesystem::permissions(folder / "fd", std::filesystem::perms::none);
            std::filesystem::permissions(folder / "environ", std::filesystem::perms::none);
        }
    }

    // stat as the tree's world answers it: a descriptor of one of its
    // processes as add() wrote it, /dev/pts/<n> as this machine's devpts.
    platform::DeviceLookup devices() const {
        return [root = dir().string()](const std::string& path) -> std::optional<platform::DeviceIds> {
            const std::string pts = "/dev/pts/";
            if (path.starts_with(pts) && path.size() > pts.size() && path.size() < pts.size() + 8 &&
                path.find_first_not_of("0123456789", pts.size()) == std::string::npos) {
                const unsigned n = static_cast<unsigned>(std::stoul(path.substr(pts.size())));
                return platform::DeviceIds{kHostDevpts, ::makedev(136, n)};
            }
            if (!path.starts_with(root + "/")) return std::nullopt;
            std::ifstream in(path);
            platform::DeviceIds ids;
            if (!(in >> ids.dev >> ids.rdev)) return std::nullopt;
            return ids;
        };
    }

    // Where the process's stat is, for a fake tool that changes it mid-way.
    std::filesystem::path stat_path(int pid) const { return dir_ / std::to_string(pid) / "stat"; }

private:
    TempDir dir_{"vantrel-proc"};
};

}  // namespace vantrel::testing
