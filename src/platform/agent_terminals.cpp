#include "platform/agent_terminals.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "platform/desktop_tools.hpp"
#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kToolOutputLimit = 256 * 1024;
constexpr std::size_t kEnvironLimit = 256 * 1024;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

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

// Runs a terminal's tool; its refusal is its standard error.
Status run_tool(ProcessSpec spec) {
    spec.timeout = desktop_tools().time_limit;
    spec.max_output = kToolOutputLimit;
    VANTREL_TRY(ProcessOutput run, run_process(spec));
    if (run.timed_out) return make_error("no answer within the time limit");
    if (!run.success()) {
        std::string why = trimmed(run.err);
        return make_error(why.empty() ? "exited " + std::to_string(run.exit_code) : why);
    }
    return {};
}

}  // namespace

std::optional<std::string> pseudo_terminal_path(std::uint64_t tty_nr) {
    const std::uint64_t major = (tty_nr >> 8) & 0xfff;
    const std::uint64_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
    if (major < 136 || major > 143) return std::nullopt;
    return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
}

std::optional<StatFields> parse_proc_stat(std::string_view line) {
    // The command name may hold spaces and parentheses: it ends at the last ')'.
    auto close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t i = close + 1;
    while (i < line.size() && fields.size() < 20) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\n')) ++i;
        auto end = line.find_first_of(" \n", i);
        if (end == std::string_view::npos) end = line.size();
        if (end > i) fields.push_back(line.substr(i, end - i));
        i = end;
    }
    // state, ppid, pgrp, session, tty_nr, ..., starttime (the 20th).
    if (fields.size() < 20) return std::nullopt;
    auto parent = number<std::int64_t>(fields[1]);
    auto tty = number<std::int64_t>(fields[4]);
    auto started = number<std::uint64_t>(fields[19]);
    if (!parent || !tty || !started) return std::nullopt;
    return StatFields{*parent, *tty > 0 ? static_cast<std::uint64_t>(*tty) : 0, *started};
}

std::optional<StatFields> process_stat(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    auto line = util::read_file_bounded(fs::path(desktop_tools().proc_root) / std::to_string(pid) / "stat", 4096);
    if (!line) return std::nullopt;
    return parse_proc_stat(*line);
}

std::vector<ProcessEntry> find_user_processes(std::span<const std::string_view> names) {
    std::vector<ProcessEntry> found;
    for_each_user_process([&](const UserProcessDir& dir) {
        ProcessEntry p;
        p.name = dir.comm;
        p.program = process_program(dir.dir);
        // comm holds at most 15 bytes.
        if (p.name.size() >= 15 && !p.program.empty()) p.name = p.program;
        const bool wanted = std::any_of(names.begin(), names.end(), [&](std::string_view n) {
            return util::equals_ignore_ascii_case(p.name, n) || util::equals_ignore_ascii_case(p.program, n);
        });
        if (!wanted) return;
        auto stat_line = util::read_file_bounded(dir.dir / "stat", 4096);
        auto fields = stat_line ? parse_proc_stat(*stat_line) : std::nullopt;
        if (!fields) return;
        p.pid = *number<std::int64_t>(dir.pid);
        p.parent = fields->parent;
        p.terminal = pseudo_terminal_path(fields->tty_nr);
        p.started = fields->started;
        found.push_back(std::move(p));
    });
    std::stable_sort(found.begin(), found.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        return a.started != b.started ? a.started > b.started : a.pid > b.pid;
    });
    return found;
}

std::optional<std::string> process_environment_value(std::int64_t pid, std::string_view name) {
    if (pid <= 0 || name.empty()) return std::nullopt;
    auto environ = util::read_file_bounded(fs::path(desktop_tools().proc_root) / std::to_string(pid) / "environ",
                                           kEnvironLimit);
    if (!environ) return std::nullopt;
    std::string_view all = *environ;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view entry = all.substr(start, end - start);
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

Result<std::vector<TmuxPane>> list_tmux_panes() {
    VANTREL_TRY(std::string tmux, locate(desktop_tools().tmux));
    ProcessSpec spec;
    spec.argv = {tmux, "list-panes", "-a", "-F", "#{pane_tty} #{pane_id}"};
    spec.timeout = desktop_tools().time_limit;
    spec.max_output = kToolOutputLimit;
    VANTREL_TRY(ProcessOutput run, run_process(spec));
    if (!run.success()) return make_error(run.timed_out ? "no answer within the time limit" : trimmed(run.err));
    std::vector<TmuxPane> panes;
    for (std::string_view line : util::split_lines(run.out)) {
        auto space = line.rfind(' ');
        if (space == std::string_view::npos) continue;
        std::string_view tty = line.substr(0, space), id = line.substr(space + 1);
        if (tty.substr(0, 5) != "/dev/" || tty.find(' ') != std::string_view::npos || id.size() < 2 || id[0] != '%' || !all_digits(id.substr(1))) continue;
        panes.push_back({std::string(tty), std::string(id)});
    }
    return panes;
}

Status tmux_send_text(const std::string& pane_id, const std::string& text) {
    VANTREL_TRY(std::string tmux, locate(desktop_tools().tmux));
    ProcessSpec spec;
    spec.argv = {tmux, "send-keys", "-t", pane_id, "-l", "--", text};
    return run_tool(std::move(spec));
}

Status tmux_press_enter(const std::string& pane_id) {
    VANTREL_TRY(std::string tmux, locate(desktop_tools().tmux));
    ProcessSpec spec;
    spec.argv = {tmux, "send-keys", "-t", pane_id, "Enter"};
    return run_tool(std::move(spec));
}

Status kitty_send_text(const std::string& socket, const std::string& window, const std::string& text) {
    if (socket.substr(0, 5) != "unix:" || socket.size() == 5) return make_error("remote control is off");
    if (!all_digits(window)) return make_error("no kitty window");
    VANTREL_TRY(std::string kitty, locate(desktop_tools().kitty));
    ProcessSpec spec;
    spec.argv = {kitty, "@", "--to", socket, "send-text", "--match", "id:" + window, "--stdin"};
    spec.stdin_data = text;
    return run_tool(std::move(spec));
}

Status wezterm_send_text(const std::string& socket, const std::string& pane, const std::string& text) {
    if (!all_digits(pane)) return make_error("no WezTerm pane");
    VANTREL_TRY(std::string wezterm, locate(desktop_tools().wezterm));
    ProcessSpec spec;
    spec.argv = {wezterm, "cli", "send-text", "--pane-id", pane, "--no-paste"};
    spec.stdin_data = text;
    if (!socket.empty()) spec.env_set.emplace_back("WEZTERM_UNIX_SOCKET", socket);
    return run_tool(std::move(spec));
}

}  // namespace vantrel::platform
