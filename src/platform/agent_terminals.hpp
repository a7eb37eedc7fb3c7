#pragma once
// The terminal a coding agent runs in, found from its process and addressed
// through the terminal's own command-line interface: a tmux pane (whose
// first process leads the agent's session and whose terminal is the same
// device as the agent's own, on the agent's own tmux server), a kitty window
// or a WezTerm pane (by the ids they give their children, once the terminal,
// listening as this user, confirms them). The text always travels on
// standard input, never as a command's argument nor through a shell.
// Blocking: run on the pool.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_tools.hpp"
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
    // Its session: the process that made it (setsid), as a terminal's
    // first process does.
    std::int64_t session = 0;
    // The controlling terminal's device number as stat gives it (tty_nr).
    std::uint64_t tty_nr = 0;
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
    std::int64_t session = 0;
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

// Whether the process has left its terminal for good: it is gone (or its
// pid is another process's now), dead, or no longer on the terminal listed
// (a terminal that hung up leaves its session without one). A stopped or
// background process has not.
bool gone_from_terminal(const ProcessEntry& process);

// Whether `pid` is `ancestor` or below it (parents read from /proc; a
// process that has gone ends the walk).
bool descends_from(std::int64_t pid, std::int64_t ancestor);

// stat(2) of a path (links followed), through DesktopTools::stat_device.
std::optional<DeviceIds> device_of(const std::string& path);

// Whether this user may read a process's descriptors and environment
// (/proc/<pid>/fd): a process that made itself non-dumpable shows them only
// to one with ptrace privilege over it, which an ordinary account lacks.
enum class InnerAccess { readable, hidden, gone };
InnerAccess inner_access(std::int64_t pid);

// The process whose descriptors and environment speak for the agent's
// terminal: the agent itself unless it hides them; else the nearest process
// above it in its session on the same terminal that shows them (the shell
// that started it), else the session's leader on that terminal. A terminal
// is the controlling terminal of one session, so each of them has the
// agent's. Errors (code kTerminalUnreadable): "the agent's terminal cannot
// be read: ..." where none shows them.
Result<std::int64_t> terminal_witness(const ProcessEntry& agent);
inline constexpr std::string_view kTerminalUnreadable = "terminal_unreadable";

// The process's own terminal as its open descriptors show it: the device of
// the first /proc/<pid>/fd/N, lowest N first, whose st_rdev is its tty_nr
// (another terminal it holds open is passed over). Nothing when it holds
// none open or they can't be read.
std::optional<DeviceIds> own_terminal_device(const ProcessEntry& process);

// Whether the terminal at `path` is the agent's: the same device (st_rdev)
// of the same devpts instance (st_dev) as the terminal its witness
// (terminal_witness of the agent, asked once by the caller) holds open. A terminal that only has the same number,
// in another devpts instance (a container's or a sandbox's), is not;
// unreadable where no witness shows its descriptors.
enum class TerminalMatch { matched, other_session, other_device, unreadable };
TerminalMatch device_match(const ProcessEntry& agent, const Result<std::int64_t>& witness, const std::string& path);

// Whether a terminal, given by its first process and its device path, is
// the agent's: the agent's session is the one that first process leads
// (a terminal is the controlling terminal of one session only), and the
// terminal is the agent's own device (device_match). An agent that is the
// first process itself and hides its descriptors was started there by the
// terminal, on its device: its session and its tty number (the caller's
// part) suffice.
TerminalMatch terminal_match(const ProcessEntry& agent, const Result<std::int64_t>& witness, std::int64_t first_process,
                             const std::string& terminal);

// The name of the shell that took the terminal from the process: one that
// started it (an ancestor in its session, outside its process group), or its
// session's leader, whose group is now the terminal's foreground group, so
// the keys the process had not read yet are that shell's. Nothing where
// none did.
std::optional<std::string> shell_in_front_of(const ProcessEntry& process);

// The names tmux may show (#{pane_current_command}) for what takes the front
// of a pane when the agent's process group stops or ends: the pane's first
// process and each of the agent's ancestors below it outside the agent's
// group (the shells that started it), each by its comm and by its argv[0]
// read as tmux reads it. Empty when the agent is the pane's first process.
std::vector<std::string> names_behind(const ProcessEntry& agent, std::int64_t first_process);

// The process listening on a unix socket, "@name" (abstract) or a path,
// asked of the kernel (SO_PEERCRED) after connecting. Errors: nothing
// listens, a path that is not a socket of this user's, or a listener of
// another user ("not this user's").
Result<std::int64_t> own_socket_listener(std::string_view address);
inline constexpr std::string_view kSocketOfAnotherUser = "socket_of_another_user";

// The unix sockets (paths) a process listens on: those of its descriptors
// that its network namespace's table (/proc/<pid>/net/unix) shows listening
// at a path, each confirmed by the kernel as listened on by that very
// process and this user's (own_socket_listener). Empty where its
// descriptors cannot be read.
std::vector<std::string> listening_sockets_of(std::int64_t pid);

// A variable of a process's environment (/proc/<pid>/environ); nothing when
// unset or unreadable.
std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name);

// The tmux server a TMUX value names ("<socket>,<server pid>,<session>"):
// its socket, when that is an absolute path to a socket this user owns.
std::optional<std::string> tmux_socket_from_env(std::string_view tmux_value);

// A tmux pane: its terminal device, id ("%3"), first process, whether its
// window copies keys to every pane (synchronize-panes), and the name tmux
// gives its foreground process.
struct TmuxPane {
    std::string terminal;
    std::string id;
    std::int64_t pid = 0;
    bool synchronized = false;
    std::string front_command;
};
// tmux [-S <socket>] list-panes -a -F "#{pane_tty} #{pane_id} #{pane_pid}
// #{synchronize-panes} #{pane_current_command}": the panes of the server at
// `socket` (from tmux_socket_from_env), or of the user's default server when
// it is empty. Lines that don't read as a device path, "%<digits>", a pid
// and 0 or 1 are left out. Errors: the tool missing or failing (its standard
// error, trimmed; "no server running ..." when there is no tmux).
Result<std::vector<TmuxPane>> list_tmux_panes(const std::string& socket = {});

// Whether tmux's format language can be given the name in front as a
// literal to compare (escaped): printable ASCII without spaces, at most 256
// bytes, and no "#[" (which tmux keeps as a style).
bool tmux_name_comparable(std::string_view name);

// What tmux did with keys it was asked to give a pane under its own last
// look: gave them, or withheld them because the program in front is no
// longer the one listed, the pane's window now copies keys to every pane,
// the pane is in one of tmux's modes (copy mode, a chooser) or takes no
// input, or the pane is gone.
enum class TmuxKeys { given, left_front, synchronized, in_mode, input_off, pane_closed };
// tmux's modes, as #{pane_mode} names them ("copy-mode", "view-mode",
// "tree-mode", "buffer-mode", "client-mode", "options-mode", "clock-mode");
// other: one it named otherwise, or none.
enum class TmuxMode { none, copy, view, tree, buffer, client, options, clock, other };
struct TmuxAnswer {
    TmuxKeys keys = TmuxKeys::given;
    TmuxMode mode = TmuxMode::none;  // for in_mode
};
// The text as data: tmux [-S <socket>] load-buffer -b <ours> - (the text on
// standard input, never parsed by tmux), then, in the same command list and
// only while the pane is there, unsynchronized, in no mode, taking input and
// with `pane.front_command` in front, paste-buffer -d -p (bracketed where
// the pane asked for it); else the buffer is deleted. `pane` must come from
// list_tmux_panes on that server. Errors: tmux failing or giving no answer,
// and a name in front that tmux_name_comparable refuses (nothing is run).
Result<TmuxAnswer> tmux_paste_text(const std::string& socket, const TmuxPane& pane, const std::string& text);
// send-keys Enter under the same look.
Result<TmuxAnswer> tmux_press_enter(const std::string& socket, const TmuxPane& pane);
// Whether the pane is still on its server: false where tmux says it is not
// or the server is gone; nothing where tmux could not be asked (missing, no
// answer within the time limit).
std::optional<bool> tmux_pane_open(const std::string& socket, const TmuxPane& pane);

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
