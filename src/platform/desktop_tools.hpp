#pragma once
// The desktop's own tools: the clipboard (xclip, or wl-copy on Wayland), the
// window in front and keystrokes into it (xdotool, xprop), a desktop notice
// (notify-send), and opening a folder or address with the user's default
// application (xdg-open). Every tool runs with an argument
// vector and a time limit and is reaped; xdg-open, which may wait for a file
// manager, is never killed and is reaped in the background.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace vantrel::platform {

// A file's device numbers as stat(2) gives them, links followed: the
// filesystem it is on (st_dev; each devpts instance is one of its own) and
// the device it is (st_rdev).
struct DeviceIds {
    std::uint64_t dev = 0;
    std::uint64_t rdev = 0;
    bool operator==(const DeviceIds&) const = default;
};
using DeviceLookup = std::function<std::optional<DeviceIds>(const std::string& path)>;

// Tool paths, a setting of the platform layer so tests can point them at
// fakes. A name without "/" is looked up in PATH by the system.
struct DesktopTools {
    std::string xclip = "xclip";
    std::string xdotool = "xdotool";
    std::string xprop = "xprop";
    std::string xdg_open = "xdg-open";
    std::string wl_copy = "wl-copy";
    std::string notify_send = "notify-send";
    // The terminals addressed by their own command-line interface
    // (platform/agent_terminals.hpp).
    std::string tmux = "tmux";
    std::string kitty = "kitty";
    std::string wezterm = "wezterm";
    std::chrono::milliseconds time_limit{5000};
    // Where the running processes are listed (tests give a tree of their own).
    std::string proc_root = "/proc";
    // How the devices of terminals and of processes' descriptors are read;
    // empty: stat(2). Tests give the devices of their own tree.
    DeviceLookup stat_device;
};
DesktopTools desktop_tools();
void set_desktop_tools(DesktopTools tools);

// Whether an X display is there to talk to (DISPLAY set and not empty). On
// Wayland that is Xwayland, which sees only X clients.
bool has_x_display();

// The kind of desktop session: Wayland when WAYLAND_DISPLAY is set (not
// empty) or XDG_SESSION_TYPE is "wayland", whatever DISPLAY says; else X11
// when there is an X display; else none (a console or SSH login).
enum class DesktopSession { none, x11, wayland };
DesktopSession desktop_session();

// Trims the text (Unicode white space) and puts it on the clipboard (wl-copy
// in a Wayland session when it is installed, else xclip); gives the trimmed
// text. Errors: "Cannot inject or paste empty voice text" (no
// tool runs then), "Failed launching pbcopy: <reason>", "Failed writing
// pbcopy stdin: <reason>", "pbcopy wait error: <reason>", "pbcopy exited
// non-zero".
Result<std::string> copy_text_to_pasteboard(std::string_view text);

// The window classes of the focused window: WM_CLASS instance and class, in
// that order, as xprop reports them (either may be empty).
struct FrontWindow {
    std::string instance;
    std::string window_class;
    // _NET_WM_PID of the window, when it has one.
    std::optional<std::int64_t> pid;
};
// Errors: the tool could not start (its system text), or it failed (its
// standard error, trimmed), or it answered something unreadable.
Result<FrontWindow> front_window();

// Reads xprop's answer for WM_CLASS ("WM_CLASS(STRING) = "code", "Code"").
Result<FrontWindow> parse_wm_class(std::string_view xprop_output);
// Reads xprop's answer for WM_CLASS and _NET_WM_PID, one line each; the
// pid line may be missing or say "not found".
Result<FrontWindow> parse_front_window(std::string_view xprop_output);

// The command name (comm) of a process, trimmed; nothing when unreadable.
std::optional<std::string> process_comm(std::int64_t pid);

// A process of this user in the process list: its folder, pid and command
// name (comm, trimmed; at most 15 bytes). A process is this user's when its
// /proc folder belongs to our effective user and its real and effective
// users (status "Uid:") are ours too.
struct UserProcessDir {
    std::filesystem::path dir;
    std::string pid;
    std::string comm;
};
// Calls `visit` for each of this user's processes; none when the list can't
// be read.
void for_each_user_process(const std::function<void(const UserProcessDir&)>& visit);
// The base name of argv[0] of the process in `dir`; empty when unreadable.
std::string process_program(const std::filesystem::path& dir);

// The names of the user's own running processes: comm, or the base name of
// argv[0] where comm is cut at 15 bytes. Empty when the list can't be read.
std::vector<std::string> user_process_names();

// One whole paste into another application, clipboard to last key, at a
// time: pastes hold this while they run (on the pool). The clipboard write
// alone does not take it.
std::mutex& paste_mutex();

// xdotool search --onlyvisible --class <pattern>: the tool's outcome, its
// standard output the ids of the visible windows of that class (exit 1 with
// nothing on stderr: none). The pattern must come from a fixed table, never
// from input. The error is a failed start.
Result<ProcessOutput> search_windows_by_class(const std::string& pattern);

// xdotool search --onlyvisible --pid <pid>: the tool's outcome, its
// standard output the ids of the visible windows whose _NET_WM_PID is that
// process (exit 1 with nothing on stderr: none). The error is a failed
// start.
Result<ProcessOutput> search_windows_by_pid(std::int64_t pid);
// The window ids (digits) of that output, one a line; other lines left out.
std::vector<std::string> window_ids(std::string_view search_output);

// xdotool windowactivate --sync <id> for an id from window_ids: the
// tool's outcome. The error is a failed start.
Result<ProcessOutput> activate_window(const std::string& window_id);

// Presses Return in the focused window (modifiers cleared).
Result<ProcessOutput> send_return_key();

// Starts a program found in PATH, detached like xdg-open (reaped in the
// background, output to /dev/null). The error is the system's text.
Status start_program_detached(const std::string& program);

// Presses Ctrl+V (Ctrl+Shift+V in a terminal emulator) in the focused
// window. Gives the tool's outcome; the error is only a failed start.
Result<ProcessOutput> send_paste_keystroke(bool terminal);

// Shows a desktop notification with this summary (notify-send, which speaks
// to the freedesktop Notifications service). The error is a failed start or
// the tool's refusal.
Status show_desktop_notice(const std::string& summary);

// Starts xdg-open on the target (an absolute path or an address) and does not
// wait. The error is the system's text of the failed start.
Status open_with_default_app(const std::string& target);

}  // namespace vantrel::platform
