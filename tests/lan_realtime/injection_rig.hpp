#pragma once
// The desktop for injection tests: fake xclip, xdotool, xprop, wl-copy,
// notify-send, tmux, kitty and wezterm that log to one sequence file, a fake
// /proc (with the devices of its terminals), an X11 session (DISPLAY set, no Wayland variables), the programs
// that start an application on PATH, and last_terminal_app restored
// afterwards.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lan_realtime/terminal_injection.hpp"
#include "platform/desktop_tools.hpp"
#include "support/fake_proc.hpp"
#include "support/files.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::testing {

// The replies when the agent is not, or no longer, in front of its terminal.
inline const std::string kNotInFront =
    "the agent is not in front of its terminal (stopped or in the background): the text is on the clipboard";
inline const std::string kNoReturn =
    "typed, but the agent left the front before Return: the line may still be on the terminal; the text is also on the "
    "clipboard";
// The same where the shell that started the agent took the terminal.
inline std::string no_return_to(const std::string& shell) {
    return "typed, but the agent left the front before Return and " + shell +
           " took the terminal: the line may be on its prompt line, so clear it with Ctrl+U before you type there; the "
           "text is also on the clipboard";
}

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
            "  search) if [ \"$3\" = --pid ]; then [ -e \"$LOG/window-of-$4\" ] || exit 1; cat \"$LOG/window-of-$4\"\n"
            "          else [ -e \"$LOG/window\" ] || exit 1; while read -r id; do echo \"$id\"; done < \"$LOG/window\"; fi ;;\n"
            "  windowactivate) [ -e \"$LOG/refused\" ] && { echo 'XGetWindowProperty[_NET_ACTIVE_WINDOW] failed' >&2; exit 1; } ;;\n"
            "esac\nexit 0");
        t_.xprop = tools.script("xprop",
                                "printf '%s\\n' \"$@\" >> \"$LOG/xprop.args\"\n"
                                "cat \"$LOG/front\" 2>/dev/null || echo 'WM_CLASS(STRING) = \"Navigator\", \"firefox\"'");
        t_.wl_copy = tools.script("wl-copy", "echo \"wl-copy $*\" >> \"$LOG/seq.log\"\ncat > \"$LOG/wl-copy.stdin\"");
        t_.notify_send = tools.script("notify-send", "echo \"notify-send $*\" >> \"$LOG/seq.log\"");
        // tmux lists the panes written by panes(); load-buffer keeps its
        // input (the text) byte for byte in tmux.text; a command list with
        // keys under tmux's own look answers what tmux_answer() wrote, else
        // that the keys were given; display-message names the pane asked
        // for unless pane_closed() was called; Return fails after
        // tmux_enter_fails().
        t_.tmux = tools.script("tmux",
                               "echo \"tmux $*\" >> \"$LOG/seq.log\"\n"
                               "[ \"$1\" = -S ] && shift 2\n"
                               "case \"$1\" in\n"
                               "  list-panes) [ -e \"$LOG/panes\" ] || { echo 'no server running on /tmp/tmux-1000/default' >&2; exit 1; }\n"
                               "              cat \"$LOG/panes\" ;;\n"
                               "  load-buffer) cat >> \"$LOG/tmux.text\" ;;\n"
                               "  display-message) [ -e \"$LOG/pane-closed\" ] || echo \"$4\" ;;\n"
                               "esac\n"
                               "case \"$*\" in\n"
                               "  *if-shell*send-keys*) [ -e \"$LOG/tmux.enter.fails\" ] && { cat \"$LOG/tmux.enter.fails\" >&2; exit 1; }\n"
                               "                        cat \"$LOG/tmux.enter.answer\" 2>/dev/null || cat \"$LOG/tmux.answer\" 2>/dev/null || echo typed ;;\n"
                               "  *if-shell*) cat \"$LOG/tmux.answer\" 2>/dev/null || echo typed ;;\n"
                               "esac\n"
                               "exit 0");
        // kitty's ls and WezTerm's list answer what kitty_windows() and
        // wezterm_panes() wrote; send-text keeps its input.
        t_.kitty = tools.script("kitty", "echo \"kitty $*\" >> \"$LOG/seq.log\"\n"
                                         "if [ \"$4\" = ls ]; then cat \"$LOG/kitty.ls\"; else cat >> \"$LOG/kitty.stdin\"; fi");
        t_.wezterm = tools.script("wezterm", "echo \"wezterm $* socket=$WEZTERM_UNIX_SOCKET\" >> \"$LOG/seq.log\"\n"
                                             "if [ \"$2\" = list ]; then cat \"$LOG/wezterm.list\"; else cat >> \"$LOG/wezterm.stdin\"; fi");
        for (const char* program : {"code", "cursor", "warp-terminal", "ghostty", "antigravity", "x-terminal-emulator"})
            program_shows(program, 1);
        t_.proc_root = proc.dir().string();
        t_.stat_device = proc.devices();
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
    // Visible X windows of every application's class (ids 52428801 on).
    void window_open(int windows = 1) { write_file(tools.dir() / "window", class_window_ids(windows)); }
    // The program on PATH that starts an application: it logs "started
    // <program>", then that many windows of every class show (none: it
    // never shows one). They appear at once, so a search sees all or none.
    void program_shows(const std::string& program, int windows) {
        std::string body = "echo 'started " + program + "' >> \"$LOG/seq.log\"\n";
        if (windows > 0)
            body += "printf '" + class_window_ids(windows) + "' > \"$LOG/window.new\" && mv \"$LOG/window.new\" \"$LOG/window\"";
        tools.script(program, body);
    }
    // The X server refuses to bring any window to the front.
    void refuse_activation() { write_file(tools.dir() / "refused", ""); }
    // X windows whose _NET_WM_PID is this process (ids 41943050 on).
    void window_of(int pid, int windows = 1) {
        std::string ids;
        for (int i = 0; i < windows; ++i) ids += std::to_string(41943050 + i) + "\n";
        write_file(tools.dir() / ("window-of-" + std::to_string(pid)), ids);
    }
    // claude in front on /dev/pts/4 under a shell in an xterm that has one
    // X window.
    void claude_in_xterm() {
        proc.add(FakeProcess{.pid = 240, .name = "xterm", .started = 1});
        proc.add(FakeProcess{.pid = 250, .name = "bash", .parent = 240, .tty_nr = pts_tty_nr(4), .started = 2});
        proc.add(FakeProcess{.pid = 300, .name = "claude", .parent = 250, .tty_nr = pts_tty_nr(4), .started = 3});
        window_of(240);
    }
    // A socket of our own in the tools folder, as a tmux server's.
    std::string tmux_socket(const std::string& name = "tmux-server") {
        const auto path = tools.dir() / name;
        make_unix_socket(path);
        return path.string();
    }
    // What kitty @ ls and wezterm cli list answer.
    void kitty_windows(const std::string& json) { write_file(tools.dir() / "kitty.ls", json); }
    void wezterm_panes(const std::string& json) { write_file(tools.dir() / "wezterm.list", json); }
    // What tmux list-panes answers (a running server): lines of
    // "<tty> <pane id> <first process> <synchronized 0|1> <command in front>".
    void panes(const std::string& listing) { write_file(tools.dir() / "panes", listing); }
    // What tmux answers to keys under its own look: "typed", or
    // "withheld/<pane>/<synchronized>/<modes>/<input off>/<mode>" (the pane
    // empty where it is gone).
    void tmux_answer(const std::string& answer) { write_file(tools.dir() / "tmux.answer", answer + "\n"); }
    // The same for Return alone.
    void tmux_enter_answer(const std::string& answer) { write_file(tools.dir() / "tmux.enter.answer", answer + "\n"); }
    // tmux fails the command with Return, saying this.
    void tmux_enter_fails(const std::string& said) { write_file(tools.dir() / "tmux.enter.fails", said + "\n"); }
    // tmux no longer knows any pane.
    void pane_closed() { write_file(tools.dir() / "pane-closed", ""); }
    // A unix socket listening in the tools folder, as a terminal's remote
    // control: this test process is the listener.
    std::string listening_socket(const std::string& name) {
        const auto path = tools.dir() / name;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0)
            listeners_.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
        return path.string();
    }
    // No desktop session (a console or SSH login).
    void no_display() { no_display_.emplace("DISPLAY", std::nullopt); }
    // A Wayland session: WAYLAND_DISPLAY set, DISPLAY (Xwayland) kept or not.
    void wayland(bool xwayland) {
        wayland_.emplace("WAYLAND_DISPLAY", "wayland-0");
        if (!xwayland) no_display_.emplace("DISPLAY", std::nullopt);
    }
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

    InjectionRig(const InjectionRig&) = delete;
    InjectionRig& operator=(const InjectionRig&) = delete;
    ~InjectionRig() {
        for (int fd : listeners_) ::close(fd);
    }

private:
    std::vector<int> listeners_;
    static std::string class_window_ids(int windows) {
        std::string ids;
        for (int i = 0; i < windows; ++i) ids += std::to_string(52428801 + i) + "\n";
        return ids;
    }

    platform::DesktopTools t_;
    ScopedEnv display_{"DISPLAY", ":77"};
    ScopedEnv wayland_display_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv session_type_{"XDG_SESSION_TYPE", std::nullopt};
    std::optional<ScopedEnv> wayland_;
    std::optional<ScopedEnv> no_display_;
    ScopedEnv path_{"PATH", tools.dir().string() + ":/usr/bin:/bin"};
    ScopedTools<LastTerminalApp> last_{LastTerminalApp{}};
};

}  // namespace vantrel::testing
