/*
 * Finds a user's processes through the proc tree, works out which terminal a process holds and
 * whether it is in front there, and reads or drives tmux, kitty and WezTerm by running their
 * command-line tools. The checks for being in front or gone read the process's stat again and
 * compare its start time with the listed one, since a pid can be reused. Where a process hides its
 * descriptors, another one of its session serves as witness for the terminal. For tmux, the last
 * check and the keys travel in one command list, whose answer tells whether the keys were given or
 * why not.
 */
#include "platform/agent_terminals.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "platform/desktop_tools.hpp"
#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kToolOutputLimit = 256 * 1024;
constexpr std::size_t kEnvironLimit = 256 * 1024;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// Nineteen is the digit count of the largest int64, 9223372036854775807. A 19-digit text can still
// exceed it, and number() then gives nullopt.
bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The whole text must be the number: from_chars skips no leading space and takes no plus sign, and
// both a rest such as the x of 12x and a value outside T give nullopt.
template <class T>
std::optional<T> number(std::string_view s) {
    T value{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return value;
}

Result<std::string> locate(const std::string& name) {
    if (auto found = find_program(name)) return *found;
    return make_error(util::errno_text(ENOENT));
}

// A tool's standard output once it has succeeded; its refusal is its
// standard error.
Result<std::string> tool_answer(ProcessSpec spec) {
    // The time and output limits are set here, so they replace whatever the caller put into the
    // spec.
    spec.timeout = desktop_tools().time_limit;
    spec.max_output = kToolOutputLimit;
    VANTREL_TRY(ProcessOutput run, run_process(spec));
    if (run.timed_out) return make_error("no answer within the time limit");
    if (!run.success()) {
        std::string why = trimmed(run.err);
        // A tool that fails without a word still gets a reason, such as "exited 1".
        return make_error(why.empty() ? "exited " + std::to_string(run.exit_code) : why);
    }
    return std::move(run.out);
}

Status run_tool(ProcessSpec spec) {
    VANTREL_TRY_STATUS(tool_answer(std::move(spec)));
    return {};
}

// tmux with the server's socket when one is given (else the default server).
std::vector<std::string> tmux_command(const std::string& tmux, const std::string& socket,
                                      std::initializer_list<std::string> args) {
    std::vector<std::string> argv{tmux};
    if (!socket.empty()) argv.insert(argv.end(), {"-S", socket});
    argv.insert(argv.end(), args);
    return argv;
}

// substr stops at the end of a shorter string, which then fails the comparison. A bare "unix:" is
// refused because it names no socket.
bool kitty_socket_ok(const std::string& socket) { return socket.substr(0, 5) == "unix:" && socket.size() > 5; }

// The name as a literal of tmux's format language: "#", "," and "}" escaped.
std::string tmux_literal(std::string_view name) {
    std::string out;
    for (char c : name) {
        // A name such as a,b becomes a#,b, so its comma does not end the operand of the comparison
        // it is put into.
        if (c == '#' || c == ',' || c == '}') out.push_back('#');
        out.push_back(c);
    }
    return out;
}

// tmux's own last look, in the same command list as the keys: the pane is
// the one listed (a pane that is gone leaves tmux looking at none), its
// window copies keys to no other pane, it is in none of tmux's modes (where
// a paste would reach the program and the keys the mode) and takes input,
// and the program in front is the one that was when it was listed. A stop
// between our look and the keys shows as another program.
std::string tmux_front_condition(const TmuxPane& pane) {
    // The and operator is used with two operands at a time, so the five conditions are nested as
    // pairs.
    auto both = [](const std::string& a, const std::string& b) { return "#{&&:" + a + "," + b + "}"; };
    return both("#{==:#{pane_id}," + pane.id + "}",
                both("#{==:#{synchronize-panes},0}",
                     both("#{==:#{pane_in_mode},0}",
                          both("#{==:#{pane_input_off},0}",
                               "#{==:#{pane_current_command}," + tmux_literal(pane.front_command) + "}"))));
}

TmuxMode tmux_mode_of(std::string_view name) {
    struct Named {
        std::string_view name;
        TmuxMode mode;
    };
    static constexpr Named kModes[] = {
        {"copy-mode", TmuxMode::copy},       {"view-mode", TmuxMode::view},     {"tree-mode", TmuxMode::tree},
        {"buffer-mode", TmuxMode::buffer},   {"client-mode", TmuxMode::client}, {"options-mode", TmuxMode::options},
        {"clock-mode", TmuxMode::clock},
    };
    for (const auto& m : kModes)
        if (m.name == name) return m.mode;
    // A mode that is not in the table still counts as a mode; only its name is lost to the caller.
    return TmuxMode::other;
}

// What the look saw where it withheld the keys, as tmux printed it:
// "withheld/<pane id>/<synchronized>/<modes>/<input off>/<mode>".
Result<TmuxAnswer> withheld_answer(std::string_view said, const TmuxPane& pane) {
    std::vector<std::string_view> field;
    // Splits at every slash and keeps empty fields, because the mode's name is empty outside any
    // mode: "withheld/%3/0/0/1/" still gives six fields, the last one empty.
    for (std::size_t at = 0;;) {
        const auto slash = said.find('/', at);
        field.push_back(said.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    if (field.size() != 6 || field[0] != "withheld") return make_error("tmux gave no answer");
    // The pane comes first: when tmux looked at another pane or at none, the remaining fields say
    // nothing about the listed one.
    if (field[1] != pane.id) return TmuxAnswer{TmuxKeys::pane_closed};
    if (field[2] == "1") return TmuxAnswer{TmuxKeys::synchronized};
    // Compared with 0 and not with 1, so that a count of several modes, such as 2, is also taken
    // as being in a mode.
    if (field[3] != "0") return TmuxAnswer{TmuxKeys::in_mode, tmux_mode_of(field[5])};
    if (field[4] == "1") return TmuxAnswer{TmuxKeys::input_off};
    // The pane, its synchronisation, its modes and its input have all passed, so the condition
    // left to explain the withholding is the name of the program in front.
    return TmuxAnswer{TmuxKeys::left_front};
}

// Runs `keys` in the pane under tmux's own look; its answer says which branch ran.
Result<TmuxAnswer> tmux_keys_under_look(const std::string& socket, const TmuxPane& pane, std::vector<std::string> before,
                                        const std::string& keys, std::optional<std::string> input,
                                        const std::string& withheld) {
    // Without the name, the look could not see the agent stop.
    if (!tmux_name_comparable(pane.front_command)) return make_error("the name in front cannot be compared");
    VANTREL_TRY(std::string tmux, locate(desktop_tools().tmux));
    ProcessSpec spec;
    spec.argv = tmux_command(tmux, socket, {});
    // These words precede if-shell in the same tmux call. A non-empty list must end with a ";"
    // argument of its own, or if-shell would be read as part of the command before it.
    spec.argv.insert(spec.argv.end(), before.begin(), before.end());
    // With -F, tmux expands the condition itself as a format and runs no shell for it. Each branch
    // prints its own answer: "typed" after the keys, or the fields that withheld_answer splits.
    spec.argv.insert(spec.argv.end(),
                     {"if-shell", "-F", "-t", pane.id, tmux_front_condition(pane), keys + " ; display-message -p typed",
                      withheld + "display-message -p -t " + pane.id +
                          " \"withheld/#{pane_id}/#{synchronize-panes}/#{pane_in_mode}/#{pane_input_off}/#{pane_mode}\""});
    spec.stdin_data = std::move(input);
    VANTREL_TRY(std::string answer, tool_answer(std::move(spec)));
    const std::string said = trimmed(answer);
    if (said == "typed") return TmuxAnswer{TmuxKeys::given};
    return withheld_answer(said, pane);
}

// The name tmux gives a program in front (#{pane_current_command}) from its
// argv[0]: without quotes, "exec ", a login shell's "-" and anything after a
// space; a path by its base name.
std::string tmux_command_name(std::string_view argv0) {
    // For example, "-bash" gives bash and "/usr/bin/node app.js" is cut at the space and then
    // gives node, while the relative "bin/node" keeps its slash.
    if (!argv0.empty() && argv0.front() == '"') argv0.remove_prefix(1);
    // Without a closing quote find gives npos, and substr then keeps the whole text. The cut at a
    // space below relies on the same.
    argv0 = argv0.substr(0, argv0.find('"'));
    if (argv0.starts_with("exec ")) argv0.remove_prefix(5);
    while (!argv0.empty() && (argv0.front() == ' ' || argv0.front() == '-')) argv0.remove_prefix(1);
    argv0 = argv0.substr(0, argv0.find(' '));
    if (argv0.starts_with('/')) argv0 = argv0.substr(argv0.rfind('/') + 1);
    return std::string(argv0);
}

// Every name tmux could show for the process: its comm, its argv[0] read as
// tmux reads it, and that name's base name.
void add_tmux_names(std::int64_t pid, std::vector<std::string>& names) {
    auto add = [&](std::string name) {
        // The list belongs to the caller and grows over several calls, so duplicates are dropped
        // across processes as well.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    if (auto comm = process_comm(pid)) add(*comm);
    const fs::path dir = fs::path(desktop_tools().proc_root) / std::to_string(pid);
    if (auto cmdline = util::read_file_bounded(dir / "cmdline", 64 * 1024)) {
        // The arguments in cmdline are separated by zero bytes, so argv[0] is what stands before
        // the first one.
        const std::string name = tmux_command_name(std::string_view(*cmdline).substr(0, cmdline->find('\0')));
        add(name);
        // This adds something new only for a relative path such as bin/node, which
        // tmux_command_name leaves whole.
        add(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1));
    }
}

// The pid in the name keeps two running processes from pasting or deleting each other's buffer.
std::string dictation_buffer() { return "vantrel-dictation-" + std::to_string(::getpid()); }

const util::Json& array_member(const util::Json& object, const char* name) {
    // A static empty array lets the function return a reference in every case, so callers loop
    // over nothing when the member is missing or is no array.
    static const util::Json empty = util::Json::array();
    if (!object.is_object()) return empty;
    auto it = object.find(name);
    return it != object.end() && it->is_array() ? *it : empty;
}

std::optional<std::int64_t> integer_member(const util::Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX would turn into a different number as int64, so it counts
    // as absent.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

// A tty_nr's major and minor: the major in bits 8-19, the minor in bits 0-7
// and 20-31.
struct TtyDeviceNumbers {
    std::uint64_t major;
    std::uint64_t minor;
};
// For example, 34819 is 0x8803: major 0x88 = 136 and minor 3. Minor 256 does not fit the low byte
// and sits at bit 20, from where the shift by 12 brings it back to 0x100.
TtyDeviceNumbers tty_device_numbers(std::uint64_t tty_nr) {
    return {(tty_nr >> 8) & 0xfff, (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00)};
}

}  // namespace

std::optional<std::string> pseudo_terminal_path(std::uint64_t tty_nr) {
    const auto [major, minor] = tty_device_numbers(tty_nr);
    // Linux numbers its pseudo-terminals over the majors 136 to 143 with 256 to each: 136 with
    // minor 3 is /dev/pts/3, 137 with minor 3 is /dev/pts/259. Other terminals, and the number 0
    // for none, give nullopt.
    if (major < 136 || major > 143) return std::nullopt;
    return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
}

std::optional<StatFields> parse_proc_stat(std::string_view line) {
    // The command name may hold spaces and parentheses: it ends at the last ')'.
    auto close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t i = close + 1;
    // Stops at the twentieth field after the name, the last one needed; a line with fewer is
    // refused below.
    while (i < line.size() && fields.size() < 20) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\n')) ++i;
        auto end = line.find_first_of(" \n", i);
        if (end == std::string_view::npos) end = line.size();
        if (end > i) fields.push_back(line.substr(i, end - i));
        i = end;
    }
    // state, ppid, pgrp, session, tty_nr, tpgid, ..., starttime (the 20th).
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto parent = number<std::int64_t>(fields[1]);
    auto group = number<std::int64_t>(fields[2]);
    auto session = number<std::int64_t>(fields[3]);
    auto tty = number<std::int64_t>(fields[4]);
    auto foreground = number<std::int64_t>(fields[5]);
    // The index counts from the state, which is the third field of the whole line, so starttime,
    // the 22nd there, is at 19 here.
    auto started = number<std::uint64_t>(fields[19]);
    if (!parent || !group || !session || !tty || !foreground || !started) return std::nullopt;
    StatFields out;
    out.state = fields[0][0];
    out.parent = *parent;
    out.group = *group;
    out.session = *session;
    // Zero stands for no controlling terminal, and a negative number is folded into it.
    out.tty_nr = *tty > 0 ? static_cast<std::uint64_t>(*tty) : 0;
    out.foreground_group = *foreground;
    out.started = *started;
    return out;
}

// Reads the proc tree afresh on each call. A process that has ended, a file that cannot be read
// and a line that does not parse all give nullopt, so callers cannot tell them apart.
std::optional<StatFields> process_stat(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    auto line = util::read_file_bounded(fs::path(desktop_tools().proc_root) / std::to_string(pid) / "stat", 4096);
    if (!line) return std::nullopt;
    return parse_proc_stat(*line);
}

std::vector<ProcessEntry> find_user_processes(std::span<const std::string_view> names) {
    std::vector<ProcessEntry> found;
    for_each_user_process([&](const UserProcessDir& dir) {
        auto pid = number<std::int64_t>(dir.pid);
        // Returning from the callback skips this one process; the search goes on with the next.
        if (!pid || *pid <= 0) return;
        ProcessEntry p;
        p.name = dir.comm;
        // comm holds at most 15 bytes; a whole one decides alone, so argv[0]
        // is read only for the few cut ones.
        if (p.name.size() >= 15)
            if (std::string program = process_program(dir.dir); !program.empty()) p.name = std::move(program);
        const bool wanted = std::any_of(names.begin(), names.end(),
                                        [&](std::string_view n) { return util::equals_ignore_ascii_case(p.name, n); });
        if (!wanted) return;
        // The stat is read only once the name has matched. A process that ended in between is left
        // out.
        auto stat_line = util::read_file_bounded(dir.dir / "stat", 4096);
        auto fields = stat_line ? parse_proc_stat(*stat_line) : std::nullopt;
        if (!fields) return;
        p.pid = *pid;
        p.parent = fields->parent;
        p.terminal = pseudo_terminal_path(fields->tty_nr);
        p.tty_nr = fields->tty_nr;
        p.started = fields->started;
        p.session = fields->session;
        found.push_back(std::move(p));
    });
    std::stable_sort(found.begin(), found.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        // Newest first. Start times are counted in clock ticks, so two processes can share one;
        // the higher pid then goes first, which keeps the order definite.
        return a.started != b.started ? a.started > b.started : a.pid > b.pid;
    });
    return found;
}

bool in_front_of_terminal(const ProcessEntry& process) {
    if (!process.terminal) return false;
    auto now = process_stat(process.pid);
    // The pid may belong to a new process by now; only an equal start time shows that it is still
    // the listed one.
    if (!now || now->started != process.started) return false;
    // Stopped (T, t), zombie (Z) and dead (X, x) processes read no input, even while their group
    // is still the terminal's foreground group.
    if (std::string_view("TtZXx").find(now->state) != std::string_view::npos) return false;
    if (pseudo_terminal_path(now->tty_nr) != process.terminal) return false;
    // The foreground group is -1 for a process without a terminal, hence the test above zero.
    // Equal groups mean that what is typed there goes to this process's group.
    return now->foreground_group > 0 && now->group == now->foreground_group;
}

bool gone_from_terminal(const ProcessEntry& process) {
    auto now = process_stat(process.pid);
    if (!now || now->started != process.started) return true;
    // T and t are missing here, unlike in in_front_of_terminal: a stopped process still holds its
    // terminal and can be continued.
    if (std::string_view("ZXx").find(now->state) != std::string_view::npos) return true;
    // Two empty optionals are equal, so a process listed without a terminal is not gone while it
    // still has none.
    return pseudo_terminal_path(now->tty_nr) != process.terminal;
}

bool descends_from(std::int64_t pid, std::int64_t ancestor) {
    if (ancestor <= 0) return false;
    // A process counts as descending from itself. The bound of 64 ends the walk even if parents
    // change between the reads.
    for (int depth = 0; depth < 64 && pid > 0; ++depth) {
        if (pid == ancestor) return true;
        // Nothing useful lies above pid 1, and an ancestor of 1 has already been matched on the
        // line before.
        if (pid == 1) return false;
        auto stat = process_stat(pid);
        if (!stat) return false;
        pid = stat->parent;
    }
    return false;
}

std::optional<DeviceIds> device_of(const std::string& path) {
    // A lookup set in the tools replaces the real stat entirely, its failures included.
    if (const auto& lookup = desktop_tools().stat_device) return lookup(path);
    struct stat st {};
    // This follows links on purpose: the entries under fd are links, and the device wanted is the
    // terminal they lead to.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // st_rdev tells which device the node stands for and st_dev which filesystem holds it. Both
    // are kept because two separate devpts mounts can each have a /dev/pts/3 with the same device
    // number.
    return DeviceIds{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_rdev)};
}

std::optional<DeviceIds> own_terminal_device(const ProcessEntry& process) {
    if (process.pid <= 0 || process.tty_nr == 0) return std::nullopt;
    const auto [major_nr, minor_nr] = tty_device_numbers(process.tty_nr);
    const fs::path fds = fs::path(desktop_tools().proc_root) / std::to_string(process.pid) / "fd";
    std::vector<std::pair<int, std::string>> open;
    std::error_code ec;
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end && open.size() < 4096; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Kept as numbers so that the sort puts 2 before 10, which sorting the names would not.
        if (auto n = all_digits(name) ? number<int>(name) : std::nullopt) open.emplace_back(*n, it->path().string());
    }
    // The lowest descriptor first: standard input, output and error are
    // where an agent keeps its terminal.
    std::sort(open.begin(), open.end());
    for (const auto& [fd, path] : open) {
        auto ids = device_of(path);
        // The device must carry the numbers of the process's tty_nr, so redirected input or some
        // other open terminal is passed over. What is returned also holds the filesystem, which
        // tty_nr alone does not tell.
        if (ids && ::major(static_cast<dev_t>(ids->rdev)) == major_nr && ::minor(static_cast<dev_t>(ids->rdev)) == minor_nr)
            return ids;
    }
    return std::nullopt;
}

InnerAccess inner_access(std::int64_t pid) {
    if (pid <= 0) return InnerAccess::gone;
    std::error_code ec;
    // Opening the directory is the whole test. Linux can deny it even to the process's own user,
    // for instance when the process is marked as not dumpable.
    fs::directory_iterator fds(fs::path(desktop_tools().proc_root) / std::to_string(pid) / "fd", ec);
    if (!ec) return InnerAccess::readable;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return InnerAccess::hidden;
    return InnerAccess::gone;
}

namespace {

// The first process above `process` in its session and on its terminal for
// which `take` holds: its ancestors from `first` up to the session's leader,
// then the leader itself, also where the walk left the session before it (a
// parent that ended or moved).
template <class Take>
std::optional<std::int64_t> above_in_session(const ProcessEntry& process, std::int64_t first, Take take) {
    // A process that has left the session or the terminal is treated like one that cannot be read,
    // which ends the walk.
    auto on_its_terminal = [&](std::int64_t pid) {
        auto stat = process_stat(pid);
        if (stat && (stat->session != process.session || stat->tty_nr != process.tty_nr)) stat.reset();
        return stat;
    };
    std::int64_t pid = first;
    // The walk stops short of the session's leader, because the step after the loop asks about the
    // leader however the loop ended.
    for (int depth = 0; depth < 64 && pid > 1 && pid != process.session; ++depth) {
        const auto stat = on_its_terminal(pid);
        if (!stat) break;
        if (take(pid, *stat)) return pid;
        pid = stat->parent;
    }
    // A process that leads its own session has no leader above it to ask.
    if (process.session > 1 && process.session != process.pid)
        if (const auto leader = on_its_terminal(process.session); leader && take(process.session, *leader))
            return process.session;
    return std::nullopt;
}

}  // namespace

// Picks the pid whose descriptors will stand for the agent's terminal: the agent itself unless it
// hides them, else the nearest readable process above it. That one shares its session and
// terminal, so device_match can look for the same device there.
Result<std::int64_t> terminal_witness(const ProcessEntry& agent) {
    // A process gone since it was listed leaves nothing to read either way.
    if (inner_access(agent.pid) != InnerAccess::hidden) return agent.pid;
    // Without a terminal there is nothing to witness, and ancestors equally without one would pass
    // the comparison of tty_nr.
    if (agent.tty_nr != 0) {
        // The present parent is preferred because it can have changed since the listing; the
        // listed one serves when the stat cannot be read.
        const auto self = process_stat(agent.pid);
        const auto shown = above_in_session(agent, self ? self->parent : agent.parent,
                                            [](std::int64_t pid, const StatFields&) {
                                                return inner_access(pid) == InnerAccess::readable;
                                            });
        if (shown) return *shown;
    }
    return make_error(kTerminalUnreadable, "the agent's terminal cannot be read: " + agent.name + " (pid " +
                                               std::to_string(agent.pid) +
                                               ") hides its descriptors and environment from this account, and no "
                                               "process of its session above it shows them");
}

TerminalMatch device_match(const ProcessEntry& agent, const Result<std::int64_t>& witness, const std::string& path) {
    if (!witness) return TerminalMatch::unreadable;
    // Only the pid changes in the copy. The agent's tty_nr stays, so the witness's descriptors are
    // searched for the agent's terminal.
    ProcessEntry holder = agent;
    holder.pid = *witness;
    auto own = own_terminal_device(holder);
    auto there = device_of(path);
    // Both lookups must succeed and agree; two failures are not a match but other_device.
    return own && there && *own == *there ? TerminalMatch::matched : TerminalMatch::other_device;
}

TerminalMatch terminal_match(const ProcessEntry& agent, const Result<std::int64_t>& witness, std::int64_t first_process,
                             const std::string& terminal) {
    // A process below the first one in a session of its own holds another
    // terminal, whatever its number.
    if (first_process <= 0 || agent.session != first_process) return TerminalMatch::other_session;
    const auto match = device_match(agent, witness, terminal);
    // When the agent is itself the terminal's first process and leads the session, its pid already
    // ties it to that terminal, so hidden descriptors do not matter. A device that was read and
    // differs is still reported as other_device.
    if (match == TerminalMatch::unreadable && agent.pid == first_process) return TerminalMatch::matched;
    return match;
}

std::optional<std::string> shell_in_front_of(const ProcessEntry& process) {
    auto self = process_stat(process.pid);
    // A reused pid or a changed terminal makes this reading one of something else, so it is
    // dropped and the listed values are used.
    if (self && (self->started != process.started || self->tty_nr != process.tty_nr)) self.reset();
    // The terminal's foreground group as the process sees it, or (once it
    // has gone) as the first shell of its session asked does.
    std::optional<std::int64_t> foreground;
    if (self) foreground = self->foreground_group;
    // Looks for a process above whose group has the front and is not the process's own. With the
    // process in group 200 and its shell in group 100, a foreground group of 100 finds the shell;
    // a foreground group of 200 finds nothing, not even a parent that is also in group 200.
    const auto shell = above_in_session(process, self ? self->parent : process.parent,
                                        [&](std::int64_t, const StatFields& stat) {
                                            if (!foreground) foreground = stat.foreground_group;
                                            return stat.group == *foreground && (!self || stat.group != self->group);
                                        });
    if (!shell) return std::nullopt;
    // The shell was found even if its name cannot be read, so a general word takes the name's
    // place.
    return process_comm(*shell).value_or("the shell");
}

std::vector<std::string> names_behind(const ProcessEntry& agent, std::int64_t first_process) {
    std::vector<std::string> names;
    // An agent that the terminal started directly has nothing behind it, so the list is empty.
    if (agent.pid == first_process) return names;
    // The first process is added whatever its group, and the walk below stops before reaching it.
    if (first_process > 0) add_tmux_names(first_process, names);
    // The agent's own group is what is in front; an ancestor outside it is a
    // shell that takes the front back when the group stops. With the group
    // unknown, every ancestor counts.
    const auto self = process_stat(agent.pid);
    std::int64_t pid = self ? self->parent : agent.parent;
    for (int depth = 0; depth < 64 && pid > 1 && pid != first_process; ++depth) {
        auto stat = process_stat(pid);
        if (!stat) break;
        if (!self || stat->group != self->group) add_tmux_names(pid, names);
        pid = stat->parent;
    }
    return names;
}

// Connects to find out who listens at a path or, with a leading @, at an abstract name. The kernel
// itself supplies the peer's pid and user for a connected stream socket, so the listener need not
// answer, and the connection is closed with nothing sent.
Result<std::int64_t> own_socket_listener(std::string_view address) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path needs room for its closing zero, so with Linux's 108 bytes the longest name has 107.
    // A zero byte inside would end a path early and name another file.
    if (address.size() < 2 || address.size() >= sizeof addr.sun_path || address.find('\0') != std::string_view::npos)
        return make_error("not a unix socket's name");
    if (address.front() == '/') {
        // lstat: a link could lead to another user's socket.
        const std::string path(address);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return make_error(util::errno_text(errno));
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return make_error(kSocketOfAnotherUser, "not this user's");
    } else if (address.front() != '@') {
        return make_error("not a unix socket's name");
    }
    // An abstract name starts with a zero byte and has no file, so no owner.
    std::memcpy(addr.sun_path, address.data(), address.size());
    if (address.front() == '@') addr.sun_path[0] = '\0';
    // The length is part of an abstract name, so passing the whole structure would name a
    // different socket, while a path counts its closing zero. With sun_path at offset 2, @abc
    // gives 2 + 4 = 6 and /abc gives 7.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (address.front() == '/' ? 1 : 0));
    // Non-blocking, so a listener whose queue is full gives an error at once and does not hold up
    // the caller.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return make_error(util::errno_text(errno));
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    int err = 0;
    // errno is copied right after the failing call, because close may overwrite it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) err = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) err = errno;
    ::close(fd);
    if (err != 0) return make_error(util::errno_text(err));
    // This is the only check of the user for an abstract name, and for a path it covers a socket
    // replaced since lstat. A pid of 0 means that the peer has none visible from here.
    if (peer.uid != ::geteuid() || peer.pid <= 0) return make_error(kSocketOfAnotherUser, "not this user's");
    return static_cast<std::int64_t>(peer.pid);
}

std::vector<std::string> listening_sockets_of(std::int64_t pid) {
    std::vector<std::string> paths;
    if (pid <= 0) return paths;
    const fs::path dir = fs::path(desktop_tools().proc_root) / std::to_string(pid);
    std::vector<std::string> inodes;
    std::error_code ec;
    for (fs::directory_iterator it(dir / "fd", ec), end; !ec && it != end && inodes.size() < 4096; it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        // For "socket:[12345]", 14 characters long, this takes 14 - 9 = 5 characters from position
        // 8: the inode 12345, kept as text to compare with the table.
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    if (inodes.empty()) return paths;
    // Read through the process's own directory, since that shows the sockets of its network
    // namespace.
    auto table = util::read_file_bounded(dir / "net" / "unix", 16 * 1024 * 1024);
    if (!table) return paths;
    // "Num RefCount Protocol Flags Type St Inode Path": listening (flag
    // __SO_ACCEPTCON) at a path.
    for (std::string_view line : util::split_lines(*table)) {
        std::string_view field[8];
        std::size_t at = 0, n = 0;
        for (; n < 8 && at < line.size(); ++n) {
            while (at < line.size() && line[at] == ' ') ++at;
            // The eighth field runs to the end of the line, so a path with spaces stays whole.
            const auto end = n == 7 ? line.size() : std::min(line.find(' ', at), line.size());
            field[n] = line.substr(at, end - at);
            at = end;
        }
        // An unnamed socket has only seven fields and an abstract name starts with @, so both are
        // skipped here.
        if (n < 8 || field[3] != "00010000" || !field[7].starts_with('/')) continue;
        if (std::find(inodes.begin(), inodes.end(), field[6]) == inodes.end()) continue;
        const std::string path(field[7]);
        // Several processes can hold the same inode after a fork. Connecting shows whether this
        // pid is the one the kernel names as listener, and drops a path that no longer leads to
        // it.
        if (auto listener = own_socket_listener(path); listener && *listener == pid) paths.push_back(path);
    }
    return paths;
}

std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name) {
    if (pid <= 0 || name.empty()) return std::nullopt;
    // The kernel shows the environment the process was started with; variables it sets later for
    // itself generally do not appear.
    auto environ = util::read_file_bounded(fs::path(desktop_tools().proc_root) / std::to_string(pid) / "environ",
                                           kEnvironLimit);
    if (!environ) return std::nullopt;
    std::string_view all = *environ;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view entry = all.substr(start, end - start);
        // The "=" must follow at once, so asking for TMUX does not take TMUX_PANE=%3. An entry
        // "TMUX=" gives an empty string, not nullopt, and the first match wins.
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> tmux_socket_from_env(std::string_view tmux_value) {
    // The value has the form socket,server pid,session: "/tmp/tmux-1000/default,4021,0" gives
    // /tmp/tmux-1000/default.
    std::string socket(tmux_value.substr(0, tmux_value.find(',')));
    if (socket.empty() || socket.front() != '/') return std::nullopt;
    // lstat: a link could lead to another user's server.
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    return socket;
}

Result<std::vector<TmuxPane>> list_tmux_panes(const std::string& socket) {
    VANTREL_TRY(std::string tmux, locate(desktop_tools().tmux));
    ProcessSpec spec;
    spec.argv = tmux_command(
        tmux, socket,
        {"list-panes", "-a", "-F", "#{pane_tty} #{pane_id} #{pane_pid} #{synchronize-panes} #{pane_current_command}"});
    spec.timeout = desktop_tools().time_limit;
    spec.max_output = kToolOutputLimit;
    VANTREL_TRY(ProcessOutput run, run_process(spec));
    if (!run.success()) return make_error(run.timed_out ? "no answer within the time limit" : trimmed(run.err));
    std::vector<TmuxPane> panes;
    for (std::string_view line : util::split_lines(run.out)) {
        // Four fields, then the command's name, which may hold spaces.
        std::string_view field[4];
        std::size_t at = 0;
        bool whole = true;
        for (auto& f : field) {
            // Four spaces are needed. After the fourth, at points just behind it, so what is left
            // of the line is the command's name, possibly empty.
            auto space = line.find(' ', at);
            if (space == std::string_view::npos) {
                whole = false;
                break;
            }
            f = line.substr(at, space - at);
            at = space + 1;
        }
        if (!whole) continue;
        const std::string_view tty = field[0], id = field[1], pid = field[2], sync = field[3];
        // A line that does not have the expected form is skipped and the rest of the list is kept.
        // A pane id is "%" and digits, such as %3.
        if (tty.substr(0, 5) != "/dev/" || id.size() < 2 || id[0] != '%' || !all_digits(id.substr(1)) ||
            !all_digits(pid) || (sync != "0" && sync != "1"))
            continue;
        // Digits too large for an int64 become pid 0, which terminal_match and names_behind take
        // as no first process.
        panes.push_back({std::string(tty), std::string(id), number<std::int64_t>(pid).value_or(0), sync == "1",
                         std::string(line.substr(at))});
    }
    return panes;
}

bool tmux_name_comparable(std::string_view name) {
    // The name is compared inside a format string, where "#[" marks a style. An empty name is
    // refused because it would tell nothing about the program in front.
    if (name.empty() || name.size() > 256 || name.find("#[") != std::string_view::npos) return false;
    // Leaves printable ASCII without the space. A byte of a UTF-8 character fails one of the two
    // tests whether char is signed or not.
    return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

Result<TmuxAnswer> tmux_paste_text(const std::string& socket, const TmuxPane& pane, const std::string& text) {
    const std::string buffer = dictation_buffer();
    // The text goes through standard input into a named buffer and so stays out of the argument
    // list. paste-buffer brackets it (-p) if the program asked for that and deletes the buffer
    // (-d); the withheld branch deletes it itself, so the buffer goes either way.
    return tmux_keys_under_look(socket, pane, {"load-buffer", "-b", buffer, "-", ";"},
                                "paste-buffer -d -p -b " + buffer + " -t " + pane.id, text,
                                "delete-buffer -b " + buffer + " ; ");
}

// Enter gets a look of its own, because the program in front can have changed since the text was
// pasted.
Result<TmuxAnswer> tmux_press_enter(const std::string& socket, const TmuxPane& pane) {
    return tmux_keys_under_look(socket, pane, {}, "send-keys -t " + pane.id + " Enter", std::nullopt, "");
}

// Three answers: nullopt when tmux could not be found, started or heard in time, false when it
// failed or did not name this pane, and true when it did.
std::optional<bool> tmux_pane_open(const std::string& socket, const TmuxPane& pane) {
    auto tmux = locate(desktop_tools().tmux);
    if (!tmux) return std::nullopt;
    ProcessSpec spec;
    // A pane that is gone leaves display-message with no pane to name.
    spec.argv = tmux_command(*tmux, socket, {"display-message", "-p", "-t", pane.id, "#{pane_id}"});
    spec.timeout = desktop_tools().time_limit;
    spec.max_output = kToolOutputLimit;
    auto run = run_process(spec);
    if (!run || run->timed_out) return std::nullopt;
    // A server that no longer answers went with its last pane.
    return run->success() && trimmed(run->out) == pane.id;
}

// Only a root that is not an array is an error. Missing or wrongly typed members further in count
// as absent, so they lead to false.
Result<bool> kitty_window_has_process(std::string_view ls_json, std::int64_t window, std::int64_t pid) {
    auto root = util::parse_json_strict(ls_json);
    if (!root || !root->is_array()) return make_error("not kitty's window list");
    for (const auto& os_window : *root) {
        for (const auto& tab : array_member(os_window, "tabs")) {
            for (const auto& w : array_member(tab, "windows")) {
                if (integer_member(w, "id") != window) continue;
                for (const auto& p : array_member(w, "foreground_processes"))
                    if (integer_member(p, "pid") == pid) return true;
                // A window's id occurs once, so the search ends here even though the process was
                // not found.
                return false;
            }
        }
    }
    return false;
}

Result<bool> kitty_window_runs(const std::string& socket, const std::string& window, std::int64_t pid) {
    // Socket and window are checked before kitty is looked up, so unusable input starts no
    // process.
    if (!kitty_socket_ok(socket)) return make_error("remote control is off");
    auto id = all_digits(window) ? number<std::int64_t>(window) : std::nullopt;
    if (!id) return make_error("no kitty window");
    VANTREL_TRY(std::string kitty, locate(desktop_tools().kitty));
    ProcessSpec spec;
    spec.argv = {kitty, "@", "--to", socket, "ls"};
    VANTREL_TRY(std::string answer, tool_answer(std::move(spec)));
    return kitty_window_has_process(answer, *id, pid);
}

Status kitty_send_text(const std::string& socket, const std::string& window, const std::string& text) {
    if (!kitty_socket_ok(socket)) return make_error("remote control is off");
    if (!all_digits(window)) return make_error("no kitty window");
    VANTREL_TRY(std::string kitty, locate(desktop_tools().kitty));
    ProcessSpec spec;
    // The window is known to be digits alone, so it cannot change the meaning of the match
    // expression. The text goes through standard input and not through the arguments.
    spec.argv = {kitty, "@", "--to", socket, "send-text", "--match", "id:" + window, "--stdin"};
    spec.stdin_data = text;
    return run_tool(std::move(spec));
}

Result<bool> wezterm_pane_has_terminal(std::string_view list_json, std::int64_t pane, std::string_view terminal) {
    auto root = util::parse_json_strict(list_json);
    if (!root || !root->is_array()) return make_error("not WezTerm's pane list");
    for (const auto& p : *root) {
        if (integer_member(p, "pane_id") != pane) continue;
        // Calling find is possible here because p must be an object: integer_member gives nullopt
        // for anything else, and that differs from every pane number.
        auto tty = p.find("tty_name");
        return tty != p.end() && tty->is_string() && tty->get_ref<const std::string&>() == terminal;
    }
    return false;
}

Result<bool> wezterm_pane_on(const std::string& socket, const std::string& pane, const std::string& terminal) {
    auto id = all_digits(pane) ? number<std::int64_t>(pane) : std::nullopt;
    if (!id) return make_error("no WezTerm pane");
    VANTREL_TRY(std::string wezterm, locate(desktop_tools().wezterm));
    ProcessSpec spec;
    spec.argv = {wezterm, "cli", "list", "--format", "json"};
    // Without a socket the variable is not set here, and wezterm chooses the instance by its own
    // rules.
    if (!socket.empty()) spec.env_set.emplace_back("WEZTERM_UNIX_SOCKET", socket);
    VANTREL_TRY(std::string answer, tool_answer(std::move(spec)));
    return wezterm_pane_has_terminal(answer, *id, terminal);
}

Status wezterm_send_text(const std::string& socket, const std::string& pane, const std::string& text) {
    if (!all_digits(pane)) return make_error("no WezTerm pane");
    VANTREL_TRY(std::string wezterm, locate(desktop_tools().wezterm));
    ProcessSpec spec;
    // --no-paste sends the text directly and not as a bracketed paste, so a line break in it
    // reaches the program like a typed one.
    spec.argv = {wezterm, "cli", "send-text", "--pane-id", pane, "--no-paste"};
    spec.stdin_data = text;
    if (!socket.empty()) spec.env_set.emplace_back("WEZTERM_UNIX_SOCKET", socket);
    return run_tool(std::move(spec));
}

}  // namespace vantrel::platform
