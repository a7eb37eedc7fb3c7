/*
 * Wraps the desktop's command-line tools: each function locates a program, fills a process spec
 * and either waits for the outcome or spawns and returns. Tool names, the time limit and the
 * process root come from one shared settings object, copied under a mutex. Output that feeds a
 * later step is parsed strictly, so window ids are digits before they become arguments. The
 * process functions read the same kind of facts from the proc tree, skipping entries that vanish
 * or belong to others.
 */
#include "platform/desktop_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::platform {
namespace {

std::mutex g_tools_mutex;
DesktopTools g_tools;

constexpr std::size_t kToolOutputLimit = 64 * 1024;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// The tool's program, or the system's text for a missing one.
Result<std::string> locate(const std::string& name) {
    if (auto found = find_program(name)) return *found;
    return make_error(util::errno_text(ENOENT));
}

// One xdotool command, within the tools' time limit.
Result<ProcessOutput> run_xdotool(std::vector<std::string> args) {
    auto tools = desktop_tools();
    VANTREL_TRY(std::string xdotool, locate(tools.xdotool));
    ProcessSpec spec;
    spec.argv = std::move(args);
    // Callers pass only the arguments; the located program goes in front as argv[0].
    spec.argv.insert(spec.argv.begin(), std::move(xdotool));
    spec.timeout = tools.time_limit;
    spec.max_output = kToolOutputLimit;
    return run_process(spec);
}

}  // namespace

DesktopTools desktop_tools() {
    std::lock_guard lock(g_tools_mutex);
    return g_tools;
}

void set_desktop_tools(DesktopTools tools) {
    std::lock_guard lock(g_tools_mutex);
    g_tools = std::move(tools);
}

bool has_x_display() {
    auto display = env_var("DISPLAY");
    return display && !display->empty();
}

DesktopSession desktop_session() {
    auto wayland = env_var("WAYLAND_DISPLAY");
    // Wayland is tested first because Xwayland sets DISPLAY too. An unset XDG_SESSION_TYPE is an
    // empty optional and compares unequal.
    if ((wayland && !wayland->empty()) || env_var("XDG_SESSION_TYPE") == std::optional<std::string>("wayland"))
        return DesktopSession::wayland;
    return has_x_display() ? DesktopSession::x11 : DesktopSession::none;
}

Result<std::string> copy_text_to_pasteboard(std::string_view text) {
    std::string clean = trimmed(text);
    if (clean.empty()) return make_error("Cannot inject or paste empty voice text");
    auto tools = desktop_tools();
    // Native Wayland windows read the Wayland clipboard; xclip reaches it
    // only through Xwayland, so it is the stand-in when wl-copy is missing.
    std::optional<std::string> wl_copy;
    // Outside Wayland this stays empty even if wl-copy is installed, which selects xclip below.
    if (desktop_session() == DesktopSession::wayland) wl_copy = find_program(tools.wl_copy);
    ProcessSpec spec;
    if (wl_copy) {
        spec.argv = {*wl_copy, "--type", "text/plain;charset=utf-8"};
    } else {
        auto xclip = locate(tools.xclip);
        if (!xclip) return make_error("Failed launching pbcopy: " + xclip.error().text());
        spec.argv = {*xclip, "-selection", "clipboard", "-i"};
    }
    spec.stdin_data = clean;
    spec.timeout = tools.time_limit;
    // xclip and wl-copy fork a child that keeps serving the selection: only the parent
    // is waited for, and no pipe of ours is left with the child.
    spec.capture_output = false;
    auto run = run_process(spec);
    if (!run) return make_error("Failed launching pbcopy: " + run.error().text());
    // The specific failures come before the exit status, so a broken pipe or a timeout is not
    // reported as a plain non-zero exit.
    if (run->stdin_error) return make_error("Failed writing pbcopy stdin: " + *run->stdin_error);
    if (run->timed_out) return make_error("pbcopy wait error: no answer within the time limit");
    if (!run->success()) return make_error("pbcopy exited non-zero");
    return clean;
}

// WM_CLASS(STRING) = "code", "Code" gives instance code and class Code. The text must start with
// WM_CLASS and contain an equals sign.
Result<FrontWindow> parse_wm_class(std::string_view out) {
    auto eq = out.find('=');
    if (out.substr(0, 8) != "WM_CLASS" || eq == std::string_view::npos)
        return make_error("no window class: " + trimmed(out));
    std::vector<std::string> parts;
    std::size_t i = eq + 1;
    // Everything outside quotes is skipped, and the scan stops after two strings.
    while (i < out.size() && parts.size() < 2) {
        if (out[i] != '"') {
            ++i;
            continue;
        }
        std::string part;
        ++i;
        while (i < out.size() && out[i] != '"') {
            // A backslash is dropped and the next character taken as it is, so an escaped quote
            // doesn't end the string.
            if (out[i] == '\\' && i + 1 < out.size()) ++i;
            part.push_back(out[i++]);
        }
        // The text ended before the closing quote, so the string may be cut and is refused.
        if (i >= out.size()) return make_error("unreadable window class");
        ++i;  // closing quote
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return make_error("unreadable window class");
    FrontWindow w;
    w.instance = parts[0];
    // With a single string, the class stays empty.
    if (parts.size() > 1) w.window_class = parts[1];
    return w;
}

Result<FrontWindow> front_window() {
    auto tools = desktop_tools();
    VANTREL_TRY(std::string xdotool, locate(tools.xdotool));
    // Both tools are located before either runs, so a missing xprop is reported without asking
    // xdotool.
    VANTREL_TRY(std::string xprop, locate(tools.xprop));
    ProcessSpec active;
    active.argv = {xdotool, "getactivewindow"};
    active.timeout = tools.time_limit;
    active.max_output = kToolOutputLimit;
    auto id_run = run_process(active);
    if (!id_run) return std::move(id_run).error();
    if (!id_run->success()) return make_error(trimmed(id_run->err));
    // The id becomes an argument of the next tool: digits only.
    std::string id = trimmed(id_run->out);
    // Twenty digits are enough for any unsigned 64-bit number.
    if (id.empty() || id.size() > 20) return make_error("no active window");
    // The cast matters: isdigit is undefined for a negative char, which bytes above 127 can be.
    for (char c : id)
        if (!std::isdigit(static_cast<unsigned char>(c))) return make_error("no active window");

    ProcessSpec cls;
    cls.argv = {xprop, "-id", id, "WM_CLASS", "_NET_WM_PID"};
    cls.timeout = tools.time_limit;
    cls.max_output = kToolOutputLimit;
    auto cls_run = run_process(cls);
    if (!cls_run) return std::move(cls_run).error();
    if (!cls_run->success()) return make_error(trimmed(cls_run->err));
    return parse_front_window(cls_run->out);
}

// The two properties may come in either order. The first WM_CLASS line decides, and one that can't
// be parsed fails the whole call, while a bad pid line merely leaves the pid unset.
Result<FrontWindow> parse_front_window(std::string_view out) {
    std::optional<FrontWindow> front;
    std::optional<std::int64_t> pid;
    for (std::string_view line : util::split_lines(out)) {
        if (line.substr(0, 8) == "WM_CLASS" && !front) {
            VANTREL_TRY(FrontWindow w, parse_wm_class(line));
            front = std::move(w);
        } else if (line.substr(0, 11) == "_NET_WM_PID") {
            auto eq = line.find('=');
            // The "not found" answer has no equals sign and ends here.
            if (eq == std::string_view::npos) continue;
            std::string_view digits = util::trim_unicode(line.substr(eq + 1));
            std::int64_t value = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The whole rest of the line must be one positive number: "= 4242" gives 4242, while
            // "= 12, 13" is ignored because parsing stops at the comma.
            if (ec == std::errc() && p == digits.data() + digits.size() && value > 0) pid = value;
        }
    }
    if (!front) return make_error("no window class: " + trimmed(out));
    front->pid = pid;
    return *front;
}

std::optional<std::string> process_comm(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    auto path = std::filesystem::path(desktop_tools().proc_root) / std::to_string(pid) / "comm";
    auto text = util::read_file_bounded(path, 4096);
    if (!text) return std::nullopt;
    return trimmed(*text);
}

namespace {

// Whether the process's real and effective user are ours. The owner of its
// /proc folder is not enough: a process that can't be dumped (set-uid, or
// one that asked) has a folder owned by root, which to a program running as
// root looks like its own.
bool runs_as(const std::filesystem::path& dir, uid_t me) {
    auto status = util::read_file_bounded(dir / "status", 64 * 1024);
    if (!status) return false;
    // The Uid line lists the real, effective, saved and filesystem ids in that order; the first
    // two must both equal `me`. With 1000 as `me`, "1000 0 0 0" fails at the second field. A
    // missing line or an unreadable file counts as not ours.
    for (std::string_view line : util::split_lines(*status)) {
        if (line.substr(0, 4) != "Uid:") continue;
        std::string_view rest = line.substr(4);
        int checked = 0;
        while (checked < 2) {
            auto begin = rest.find_first_not_of(" \t");
            if (begin == std::string_view::npos) return false;
            rest.remove_prefix(begin);
            auto end = rest.find_first_of(" \t");
            // With no blank left, `end` is npos and substr takes the rest of the line.
            std::string_view field = rest.substr(0, end);
            uid_t uid = 0;
            auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), uid);
            if (ec != std::errc() || p != field.data() + field.size() || uid != me) return false;
            ++checked;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
        return true;
    }
    return false;
}

}  // namespace

// Works on a list that changes while it is read: a process that ends between two steps fails one
// of the reads and is passed over, without an exception from the directory walk.
void for_each_user_process(const std::function<void(const UserProcessDir&)>& visit) {
    namespace fs = std::filesystem;
    const fs::path root = desktop_tools().proc_root;
    const uid_t me = ::geteuid();
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    // A failed open or increment sets ec and ends the walk; entries already visited stay reported.
    for (; !ec && it != end; it.increment(ec)) {
        std::string pid = it->path().filename().string();
        // The proc folder also holds names such as "self" and "meminfo". Nineteen digits is the
        // longest a positive signed 64-bit number gets.
        if (pid.empty() || pid.size() > 19 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        // The folder's owner is compared first, so the status file is read only for folders that
        // pass.
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me || !runs_as(it->path(), me)) continue;
        auto comm = util::read_file_bounded(it->path() / "comm", 4096);
        if (!comm) continue;
        // The argument is a temporary: a visitor must copy what it wants to keep.
        visit(UserProcessDir{it->path(), std::move(pid), trimmed(*comm)});
    }
}

std::string process_program(const std::filesystem::path& dir) {
    auto cmdline = util::read_file_bounded(dir / "cmdline", 64 * 1024);
    if (!cmdline) return {};
    // Arguments in cmdline are separated by zero bytes, so "/usr/bin/foo", a zero and "-x" give
    // argv[0] "/usr/bin/foo" and the result "foo". Without a zero byte the whole text is taken; an
    // empty file gives an empty name.
    std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
    auto slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

std::vector<std::string> user_process_names() {
    std::vector<std::string> names;
    for_each_user_process([&](const UserProcessDir& p) {
        std::string name = p.comm;
        // comm holds at most 15 bytes: a longer name is read from argv[0].
        if (name.size() >= 15) {
            // A name of exactly 15 bytes can't be told from a cut one, so both are looked up here.
            // When argv[0] is empty, comm is kept.
            if (std::string argv0 = process_program(p.dir); !argv0.empty()) name = std::move(argv0);
        }
        if (!name.empty()) names.push_back(std::move(name));
    });
    return names;
}

std::mutex& paste_mutex() {
    // One mutex for the whole program, built at first use. No function here locks it; the caller
    // holds it across the steps of a paste.
    static std::mutex m;
    return m;
}

// xdotool treats the pattern as a regular expression, so it can match part of a class name.
Result<ProcessOutput> search_windows_by_class(const std::string& pattern) {
    return run_xdotool({"search", "--onlyvisible", "--class", pattern});
}

Result<ProcessOutput> search_windows_by_pid(std::int64_t pid) {
    return run_xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
}

// Keeps the tool's order: the lines "123", "abc" and "456" give 123 and 456. The digit test is
// what lets an id be passed to activate_window as an argument.
std::vector<std::string> window_ids(std::string_view search_output) {
    std::vector<std::string> ids;
    for (std::string_view line : util::split_lines(search_output)) {
        std::string id = trimmed(line);
        if (!id.empty() && id.size() <= 20 && id.find_first_not_of("0123456789") == std::string::npos)
            ids.push_back(std::move(id));
    }
    return ids;
}

Result<ProcessOutput> activate_window(const std::string& window_id) {
    // With --sync, xdotool returns once the window is active, so a key sent next finds it focused;
    // the time limit bounds that wait.
    return run_xdotool({"windowactivate", "--sync", window_id});
}

Result<ProcessOutput> send_return_key() {
    // Modifiers the user still holds down are released for the keystroke, so it arrives as a plain
    // Return.
    return run_xdotool({"key", "--clearmodifiers", "Return"});
}

Status start_program_detached(const std::string& program) {
    VANTREL_TRY(std::string path, locate(program));
    ProcessSpec spec;
    spec.argv = {path};
    // No time limit is set, and the handle is dropped on return: success means the program
    // started, not that it worked.
    auto child = ChildProcess::spawn(spec);
    if (!child) return std::move(child).error();
    return {};
}

Result<ProcessOutput> send_paste_keystroke(bool terminal) {
    // Terminals take the shifted form because plain Ctrl+V there goes to the program running
    // inside.
    return run_xdotool({"key", "--clearmodifiers", terminal ? "ctrl+shift+v" : "ctrl+v"});
}

Status show_desktop_notice(const std::string& summary) {
    auto tools = desktop_tools();
    VANTREL_TRY(std::string notify, locate(tools.notify_send));
    ProcessSpec spec;
    // The "--" ends the options, so a summary that begins with a dash is shown as text.
    spec.argv = {notify, "--", summary};
    spec.timeout = tools.time_limit;
    spec.max_output = kToolOutputLimit;
    VANTREL_TRY(ProcessOutput run, run_process(spec));
    // A timeout gets its own text, since a tool that never answered may have left nothing on
    // standard error.
    if (!run.success()) return make_error(run.timed_out ? "no answer within the time limit" : trimmed(run.err));
    return {};
}

Status open_with_default_app(const std::string& target) {
    VANTREL_TRY(std::string xdg_open, locate(desktop_tools().xdg_open));
    ProcessSpec spec;
    spec.argv = {xdg_open, target};
    // Spawned rather than run, with no time limit, because xdg-open may last as long as the
    // application it opens. A later failure of the tool is not reported.
    auto child = ChildProcess::spawn(spec);
    if (!child) return std::move(child).error();
    // Dropping the handle reaps it in the background whenever it ends.
    return {};
}

}  // namespace vantrel::platform
