#pragma once
// The tray icon's secondary activation (a middle click, which does what
// "Open Console" does) asked over the private session bus with dbus-send:
// the program's bus connection is found by its process id.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace vantrel::testing {

// dbus-send on the private session bus; its standard output.
inline std::string dbus_send(const std::string& bus, std::vector<std::string> args) {
    args.insert(args.begin(), {"dbus-send", "--session", "--print-reply"});
    std::vector<std::string> env_strings{"DBUS_SESSION_BUS_ADDRESS=" + bus, "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "dbus-send", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    return out;
}

// The program's connection to the session bus, found by its process id.
inline std::string bus_name_of(const std::string& bus, pid_t app) {
    const std::string names = dbus_send(bus, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.ListNames"});
    const std::regex unique("string \"(:[0-9.]+)\"");
    for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const std::string owner = dbus_send(bus, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                                  "string:" + name});
        if (owner.find("uint32 " + std::to_string(app) + "\n") != std::string::npos) return name;
    }
    return {};
}

// The tray icon's secondary activation, which shows the window as "Open
// Console" does.
inline bool activate_tray_icon(const std::string& bus, const std::string& name) {
    const std::string reply = dbus_send(bus, {"--dest=" + name, "/org/ayatana/NotificationItem/vantrel_tray",
                                              "org.kde.StatusNotifierItem.SecondaryActivate", "int32:0", "int32:0"});
    return reply.find("method return") != std::string::npos;
}

}  // namespace vantrel::testing
