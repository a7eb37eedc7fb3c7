#pragma once
// Fake desktop tools for tests: small shell scripts in a private folder that
// log their arguments and input there, an empty process list, and tool
// settings pointing at them.
// Nothing reaches the developer's real clipboard, keyboard or file manager.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/desktop_tools.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

class FakeToolDir {
public:
    FakeToolDir() = default;
    FakeToolDir(const FakeToolDir&) = delete;
    FakeToolDir& operator=(const FakeToolDir&) = delete;

    const std::filesystem::path& dir() const { return dir_.path(); }
    // Makes these the platform's tools until this folder goes.
    void use(platform::DesktopTools tools) { tools_.set(std::move(tools)); }

    // Writes an executable script; "$LOG" in the body is this folder. The
    // system's own folders close its PATH, so cat and mv are found even where
    // a test has narrowed the program's PATH to a folder of its own.
    std::string script(const std::string& name, const std::string& body) {
        auto path = dir_ / name;
        write_file(path, "#!/bin/sh\nLOG='" + dir().string() + "'\nPATH=\"$PATH:/usr/bin:/bin\"\n" + body + "\n");
        ::chmod(path.c_str(), 0700);
        return path.string();
    }
    // The tools every test starts from: each logs its arguments (one a line)
    // to <name>.args and its input to <name>.stdin, and succeeds.
    platform::DesktopTools logging_tools() {
        platform::DesktopTools t;
        t.xclip = script("xclip", "printf '%s\\n' \"$@\" > \"$LOG/xclip.args\"; cat > \"$LOG/xclip.stdin\"");
        t.xdotool = script("xdotool", "printf '%s\\n' \"$@\" >> \"$LOG/xdotool.args\"\n"
                                      "[ \"$1\" = getactivewindow ] && echo 41943043\nexit 0");
        t.xprop = script("xprop", "printf '%s\\n' \"$@\" > \"$LOG/xprop.args\"\n"
                                  "echo 'WM_CLASS(STRING) = \"code\", \"Code\"'");
        t.xdg_open = script("xdg-open", "printf '%s\\n' \"$@\" > \"$LOG/xdg-open.args\"");
        t.wl_copy = script("wl-copy", "cat > \"$LOG/wl-copy.stdin\"");
        t.notify_send = script("notify-send", "printf '%s\\n' \"$@\" >> \"$LOG/notify-send.args\"");
        // No terminal server runs, and no process of the machine is seen:
        // nothing typed here can reach a real terminal.
        t.tmux = script("tmux", "printf '%s\\n' \"$@\" >> \"$LOG/tmux.args\"\necho 'no server running' >&2\nexit 1");
        t.kitty = script("kitty", "printf '%s\\n' \"$@\" >> \"$LOG/kitty.args\"\nexit 1");
        t.wezterm = script("wezterm", "printf '%s\\n' \"$@\" >> \"$LOG/wezterm.args\"\nexit 1");
        std::filesystem::create_directories(dir_ / "proc");
        t.proc_root = (dir_ / "proc").string();
        return t;
    }
    std::string read(const std::string& name) const { return read_file(dir_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

private:
    TempDir dir_{"vantrel-tools"};
    ScopedTools<platform::DesktopTools> tools_;  // after the folder: restored first
};

}  // namespace vantrel::testing
