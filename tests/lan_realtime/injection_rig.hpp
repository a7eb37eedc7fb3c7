#pragma once
// The desktop for injection tests: fake xclip, xdotool and xprop that log to
// one sequence file, a fake /proc, a display name, the programs that start
// an application on PATH, and last_terminal_app restored afterwards.
#include <chrono>
#include <string>
#include <vector>

#include "lan_realtime/terminal_injection.hpp"
#include "platform/desktop_tools.hpp"
#include "support/fake_proc.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::testing {

class InjectionRig {
public:
    InjectionRig() {
        // Each tool appends one line to seq.log: what ran, in order.
        t_.xclip = tools.script("xclip", "printf 'xclip %s\\n' \"$*\" >> \"$LOG/seq.log\"\n"
                                         "cat > \"$LOG/xclip.stdin\"\nprintf 'clip %s\\n' \"$(cat \"$LOG/xclip.stdin\")\" >> \"$LOG/seq.log\"");
        t_.xdotool = tools.script(
            "xdotool",
            "printf '%s\\n' \"$@\" >> \"$LOG/xdotool.args\"\n"
            "echo \"xdotool $*\" >> \"$LOG/seq.log\"\n"
            "case \"$1\" in\n"
            "  getactivewindow) echo 41943043 ;;\n"
            "  search) [ -e \"$LOG/window\" ] || exit 1 ;;\n"
            "esac\nexit 0");
        t_.xprop = tools.script("xprop",
                                "printf '%s\\n' \"$@\" >> \"$LOG/xprop.args\"\n"
                                "cat \"$LOG/front\" 2>/dev/null || echo 'WM_CLASS(STRING) = \"Navigator\", \"firefox\"'");
        for (const char* program : {"code", "cursor", "warp-terminal", "ghostty", "antigravity", "x-terminal-emulator"})
            tools.script(program, std::string("echo 'started ") + program + "' >> \"$LOG/seq.log\"\ntouch \"$LOG/window\"");
        t_.proc_root = proc.dir().string();
        tools.use(t_);
        options.window_wait = std::chrono::seconds(20);
        options.window_poll = std::chrono::milliseconds(10);
        options.settle = std::chrono::milliseconds(1);
        options.between_keys = std::chrono::milliseconds(1);
    }

    // The class xprop reports for the window in front (and its pid).
    void front(const std::string& instance, const std::string& cls, int pid = 0) {
        std::string out = "WM_CLASS(STRING) = \"" + instance + "\", \"" + cls + "\"\n";
        out += pid > 0 ? "_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + "\n" : "_NET_WM_PID:  not found.\n";
        write_file(tools.dir() / "front", out);
    }
    // Some window of every application is open.
    void window_open() { write_file(tools.dir() / "window", ""); }
    platform::DesktopTools& tool_settings() { return t_; }
    void apply() { tools.use(t_); }

    std::string log() const { return tools.exists("seq.log") ? tools.read("seq.log") : std::string(); }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string all = log(), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        return lines;
    }

    FakeToolDir tools;
    FakeProcTree proc;
    lan_realtime::InjectionOptions options;

private:
    platform::DesktopTools t_;
    ScopedEnv display_{"DISPLAY", ":77"};
    ScopedEnv path_{"PATH", tools.dir().string() + ":/usr/bin:/bin"};
    ScopedTools<LastTerminalApp> last_{LastTerminalApp{}};
};

}  // namespace vantrel::testing
