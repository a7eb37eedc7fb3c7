#pragma once
// The terminal a coding agent runs in, found from its process and addressed
// through the terminal's own command-line interface: a tmux pane (by the
// agent's controlling terminal, on the agent's own tmux server), a kitty
// window or a WezTerm pane (by the ids they give their children, once the
// terminal confirms them). The text always travels as one argument or on
// standard input, never through a shell. Blocking: run on the pool.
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
    // The controlling terminal as a device path ("/dev/pts/3"); nothing for
    // none or one that is not a pseudo-terminal.
    std::optional<std::string> terminal;
    // Clock ticks after boot at which it started.
    std::uint64_t started = 0;
};

// The device path of a tty_nr of /proc/<pid>/stat when it is a
// pseudo-terminal (majors 136 to 143).
std::optional<std::string> pseudo_terminal_path(std::uint64_t tty_nr);

// The fields after the command name of a /proc/<pid>/stat line that tell
// where a process stands. Nothing for a malformed line.
struct StatFields {
    char state = 0;  // R, S, D, T (stopped), t (traced), Z, ...
    std::int64_t parent = 0;
    std::int64_t group = 0;
    std::uint64_t tty_nr = 0;
    // The foreground process group of the controlling terminal (tpgid); -1
    // for none.
    std::int64_t foreground_group = -1;
    std::uint64_t started = 0;
};
std::optional<StatFields> parse_proc_stat(std::string_view line);

// The stat fields of one process; nothing when it is gone or unreadable.
std::optional<StatFields> process_stat(std::int64_t pid);

// The user's processes whose name equals one of `names` (ASCII case
// ignored), the newest first. argv[0] is read only where comm is cut.
std::vector<ProcessEntry> find_user_processes(std::span<const std::string_view> names);

// Whether keys typed into the process's terminal reach the process itself:
// it is still the process listed (same start time, same terminal), it is
// neither stopped nor dead, and its process group is the terminal's
// foreground group. A stopped agent or one started in the background leaves
// a shell there.
bool in_front_of_terminal(const ProcessEntry& process);

// A variable of a process's environment (/proc/<pid>/environ); nothing when
// unset or unreadable.
std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name);

// The tmux server a TMUX value names ("<socket>,<server pid>,<session>"):
// its socket, when that is an absolute path to a socket this user owns.
std::optional<std::string> tmux_socket_from_env(std::string_view tmux_value);

// A tmux pane: its terminal device and id ("%3").
struct TmuxPane {
    std::string terminal;
    std::string id;
};
// tmux [-S <socket>] list-panes -a -F "#{pane_tty} #{pane_id}": the panes of
// the server at `socket` (from tmux_socket_from_env), or of the user's
// default server when it is empty. Lines that don't read as a device path
// and "%<digits>" are left out. Errors: the tool missing or failing (its
// standard error, trimmed; "no server running ..." when there is no tmux).
Result<std::vector<TmuxPane>> list_tmux_panes(const std::string& socket = {});
// tmux [-S <socket>] send-keys -t <pane> -l -- <text>: the text typed
// literally. The pane id must come from list_tmux_panes on that server.
Status tmux_send_text(const std::string& socket, const std::string& pane_id, const std::string& text);
// tmux [-S <socket>] send-keys -t <pane> Enter.
Status tmux_press_enter(const std::string& socket, const std::string& pane_id);

// Whether kitty's `ls` answer shows window `window` with `pid` among its
// foreground processes. Errors: an answer that is not kitty's listing.
Result<bool> kitty_window_has_process(std::string_view ls_json, std::int64_t window, std::int64_t pid);
// kitty @ --to <socket> ls, read as above. `socket` is the KITTY_LISTEN_ON
// ("unix:..." only), `window` a KITTY_WINDOW_ID (digits).
Result<bool> kitty_window_runs(const std::string& socket, const std::string& window, std::int64_t pid);
// kitty @ --to <socket> send-text --match id:<window> --stdin, the text on
// standard input (sent as it is, no escapes read).
Status kitty_send_text(const std::string& socket, const std::string& window, const std::string& text);

// Whether the answer of `wezterm cli list --format json` shows pane `pane`
// on the terminal device `terminal`. Errors: an answer that is not such a
// listing.
Result<bool> wezterm_pane_has_terminal(std::string_view list_json, std::int64_t pane, std::string_view terminal);
// wezterm cli list --format json, read as above. `socket` (the
// WEZTERM_UNIX_SOCKET of the pane's process; empty: the default one) is
// handed on in the environment.
Result<bool> wezterm_pane_on(const std::string& socket, const std::string& pane, const std::string& terminal);
// wezterm cli send-text --pane-id <pane> --no-paste, the text on standard
// input.
Status wezterm_send_text(const std::string& socket, const std::string& pane, const std::string& text);

}  // namespace vantrel::platform
