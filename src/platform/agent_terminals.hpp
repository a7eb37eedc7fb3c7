#pragma once
// The terminal a coding agent runs in, found from its process and addressed
// through the terminal's own command-line interface: a tmux pane (by the
// agent's controlling terminal), a kitty window or a WezTerm pane (by the
// ids they give their children). The text always travels as one argument or
// on standard input, never through a shell. Blocking: run on the pool.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace vantrel::platform {

// One of the user's processes as /proc (DesktopTools::proc_root) shows it.
struct ProcessEntry {
    std::int64_t pid = 0;
    std::int64_t parent = 0;
    // comm, or the base name of argv[0] where comm is cut at 15 bytes.
    std::string name;
    // The base name of argv[0].
    std::string program;
    // The controlling terminal as a device path ("/dev/pts/3"); nothing for
    // none or one that is not a pseudo-terminal.
    std::optional<std::string> terminal;
    // Clock ticks after boot at which it started.
    std::uint64_t started = 0;
};

// The device path of a tty_nr of /proc/<pid>/stat when it is a
// pseudo-terminal (majors 136 to 143).
std::optional<std::string> pseudo_terminal_path(std::uint64_t tty_nr);

// Reads the fields after the command name of a /proc/<pid>/stat line: the
// parent, tty_nr and the start time. Nothing for a malformed line.
struct StatFields {
    std::int64_t parent = 0;
    std::uint64_t tty_nr = 0;
    std::uint64_t started = 0;
};
std::optional<StatFields> parse_proc_stat(std::string_view line);

// The stat fields of one process; nothing when it is gone or unreadable.
std::optional<StatFields> process_stat(std::int64_t pid);

// The user's processes whose name or program equals one of `names`
// (ASCII case ignored), the newest first.
std::vector<ProcessEntry> find_user_processes(std::span<const std::string_view> names);

// A variable of a process's environment (/proc/<pid>/environ); nothing when
// unset or unreadable.
std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name);

// A tmux pane: its terminal device and id ("%3").
struct TmuxPane {
    std::string terminal;
    std::string id;
};
// tmux list-panes -a -F "#{pane_tty} #{pane_id}" on the user's default
// server. Lines that don't read as a device path and "%<digits>" are left
// out. Errors: the tool missing or failing (its standard error, trimmed;
// "no server running ..." when there is no tmux).
Result<std::vector<TmuxPane>> list_tmux_panes();
// tmux send-keys -t <pane> -l -- <text>: the text typed literally. The pane
// id must come from list_tmux_panes.
Status tmux_send_text(const std::string& pane_id, const std::string& text);
// tmux send-keys -t <pane> Enter.
Status tmux_press_enter(const std::string& pane_id);

// kitty @ --to <socket> send-text --match id:<window> --stdin, the text on
// standard input (sent as it is, no escapes read). `socket` is the kitty's
// KITTY_LISTEN_ON ("unix:..." only), `window` its KITTY_WINDOW_ID (digits).
Status kitty_send_text(const std::string& socket, const std::string& window, const std::string& text);

// wezterm cli send-text --pane-id <pane> --no-paste, the text on standard
// input. `socket` (WEZTERM_UNIX_SOCKET of the pane's process; empty: the
// default one) is handed on in the environment.
Status wezterm_send_text(const std::string& socket, const std::string& pane, const std::string& text);

}  // namespace vantrel::platform
