#pragma once
// Fake desktop tools for tests: small shell scripts in a private folder that
// log their arguments and input there, and tool settings pointing at them.
// Nothing reaches the developer's real clipboard, keyboard or file manager.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/desktop_tools.hpp"
#include "support/files.hpp"

namespace vantrel::testing {

class FakeToolDir {
public:
    FakeToolDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-tools-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        saved_ = platform::desktop_tools();
    }
    ~FakeToolDir() {
        platform::set_desktop_tools(saved_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeToolDir(const FakeToolDir&) = delete;
    FakeToolDir& operator=(const FakeToolDir&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Writes an executable script; "$LOG" in the body is this folder.
    std::string script(const std::string& name, const std::string& body) {
        auto path = dir_ / name;
        write_file(path, "#!/bin/sh\nLOG='" + dir_.string() + "'\n" + body + "\n");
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
        return t;
    }
    std::string read(const std::string& name) const { return read_file(dir_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

private:
    std::filesystem::path dir_;
    platform::DesktopTools saved_;
};

}  // namespace vantrel::testing
