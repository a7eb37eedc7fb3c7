#include "lan_realtime/terminal_injection.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "lan_realtime/voice_inbox.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/desktop_tools.hpp"
#include "platform/terminal_apps.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::lan_realtime {
namespace {

struct TargetAlias {
    std::string_view text;
    std::string_view app;
};
constexpr TargetAlias kTargetAliases[] = {
    {"code", "Code"},         {"vscode", "Code"},     {"vs code", "Code"},     {"visual studio code", "Code"},
    {"warp", "Warp"},         {"stable", "Warp"},     {"warpterminal", "Warp"}, {"iterm", "iTerm2"},
    {"iterm2", "iTerm2"},     {"iterm.app", "iTerm2"}, {"ghostty", "Ghostty"}, {"cursor", "Cursor"},
    {"claude", "Claude"},     {"claude.app", "Claude"}, {"terminal", "Terminal"}, {"terminal.app", "Terminal"},
    {"antigravity", "Antigravity"},
};

// The X11 side of each editor: its window classes as an anchored pattern
// for xdotool (fixed text, never built from input) and the program that
// starts it. Terminal emulators and "Claude" are reached only through the
// agent's own terminal (type_into_agent_terminal, type_into_agent_window).
struct LinuxApp {
    std::string_view app;
    std::string_view class_pattern;
    std::string_view program;
};
constexpr LinuxApp kLinuxApps[] = {
    {"Antigravity", "^Antigravity$", "antigravity"},
    {"Cursor", "^Cursor$", "cursor"},
    {"Code", "^(Code|code-oss|VSCodium)$", "code"},
};

const LinuxApp* linux_app(std::string_view app) {
    for (const auto& a : kLinuxApps)
        if (a.app == app) return &a;
    return nullptr;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

Error injection_failed(std::string_view app, std::string_view reason) {
    return make_error("AppleScript injection into " + std::string(app) +
                      " failed (check Accessibility permission): " + std::string(reason));
}

constexpr std::string_view kNotInFront = "the agent is not in front of its terminal (stopped or in the background)";
constexpr const char* kCopiedNotice = "Dictated text copied: paste it with Ctrl+Shift+V";
constexpr const char* kNoReturnNotice = "Dictated text typed without Return: the line may still be on the terminal";

bool given_up(const InjectionOptions& options) { return options.abandoned && options.abandoned(); }
Error abandoned_error() { return make_error(kDictationAbandoned, "the request was given up: nothing was typed"); }

// Runs one xdotool step; a failed start or a refusal is the failure text.
Status key_step(const Result<platform::ProcessOutput>& run, std::string_view app) {
    if (!run) return make_error("Failed invoking osascript: " + run.error().text());
    if (!run->success()) return injection_failed(app, trimmed(run->err));
    return {};
}

// When each program was last started for a paste, by path. Read and written
// under the paste mutex.
std::map<std::string, std::chrono::steady_clock::time_point>& started_programs() {
    static std::map<std::string, std::chrono::steady_clock::time_point> started;
    return started;
}

// At most one start of a program a minute: a second dictation while its
// window is still coming (or never comes) starts no second one.
bool may_start(const std::string& path, const InjectionOptions& options) {
    const auto now = options.now ? options.now() : std::chrono::steady_clock::now();
    auto& started = started_programs();
    auto it = started.find(path);
    if (it != started.end() && now - it->second < std::chrono::minutes(1)) return false;
    started[path] = now;
    return true;
}

// The window ids an xdotool search found. It says nothing when no window
// matched; anything on stderr is a real failure.
Result<std::vector<std::string>> found_windows(const Result<platform::ProcessOutput>& run, std::string_view app) {
    if (!run) return make_error("Failed invoking osascript: " + run.error().text());
    if (run->success()) return platform::window_ids(run->out);
    if (!trimmed(run->err).empty() || run->timed_out) return injection_failed(app, trimmed(run->err));
    return std::vector<std::string>();
}

// The ids of the editor's visible windows.
Result<std::vector<std::string>> editor_windows(const LinuxApp& target) {
    return found_windows(platform::search_windows_by_class(std::string(target.class_pattern)), target.app);
}

// The editor's visible windows, starting it when it has none and waiting
// until at least one shows: never empty.
Result<std::vector<std::string>> editor_windows_or_start(const LinuxApp& target, const InjectionOptions& options) {
    const std::string_view app = target.app;
    VANTREL_TRY(std::vector<std::string> windows, editor_windows(target));
    if (!windows.empty()) return windows;
    const std::string program(target.program);
    auto path = platform::find_program(program);
    if (!path) return injection_failed(app, "no window, and " + program + " could not start: " + util::errno_text(ENOENT));
    if (!may_start(*path, options))
        return injection_failed(app, "no window of " + terminal_activation_name(app) + ": " + program +
                                         " was started less than a minute ago; open its window");
    if (auto st = platform::start_program_detached(*path); !st)
        return injection_failed(app, "no window, and " + program + " could not start: " + st.error().text());
    const auto until = std::chrono::steady_clock::now() + options.window_wait;
    for (;;) {
        VANTREL_TRY(windows, editor_windows(target));
        if (!windows.empty()) return windows;
        if (std::chrono::steady_clock::now() >= until)
            return injection_failed(app, "no window of " + terminal_activation_name(app) + " appeared");
        std::this_thread::sleep_for(options.window_poll);
    }
}

// Why an editor with several windows gets no keys: any of them could be
// the one raised, and the paste and Return would land there.
std::string several_windows(std::string_view app, std::size_t count) {
    return std::to_string(count) + " windows of " + terminal_activation_name(app) + " are open";
}

// The coding agents a dictation is meant for, by process name.
std::vector<std::string_view> agent_process_names(std::string_view app) {
    if (app == "Claude") return {"claude"};
    if (app == "Antigravity") return {"antigravity"};
    return {"claude", "codex", "antigravity"};
}

std::string names_text(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return out;
}

// Whether a keystroke may go out now: the request still stands and, when
// the text is for an agent, the agent is still in front of its terminal
// (it may have been stopped since the last look). After the text, the same
// look decides whether Return follows; the text itself is out by then.
enum class Go { on, not_in_front, abandoned, no_return, abandoned_before_return, synchronized };
Go may_type(const platform::ProcessEntry* agent, const InjectionOptions& options) {
    if (given_up(options)) return Go::abandoned;
    if (agent && !platform::in_front_of_terminal(*agent)) return Go::not_in_front;
    return Go::on;
}
Go after_text(Go go) { return go == Go::abandoned ? Go::abandoned_before_return : Go::no_return; }

void keys_go_out(const InjectionOptions& options, KeyStep step) {
    if (options.before_keys) options.before_keys(step);
}

// Types the line, then Return, into one terminal, looking at the agent
// before each. `send` and `enter` give Go::on when the terminal took the
// keys, or why its own last look withheld them. The error is a terminal
// that refused, and names it.
template <class Send, class Enter>
Result<Go> type_line(std::string_view terminal, const platform::ProcessEntry& agent, Send send, Enter enter,
                     const InjectionOptions& options) {
    if (Go go = may_type(&agent, options); go != Go::on) return go;
    keys_go_out(options, KeyStep::text);
    auto sent = send();
    if (!sent) return make_error(std::string(terminal) + " did not take the text: " + sent.error().text());
    if (*sent != Go::on) return *sent;
    std::this_thread::sleep_for(options.between_keys);
    if (Go go = may_type(&agent, options); go != Go::on) return after_text(go);
    keys_go_out(options, KeyStep::enter);
    auto entered = enter();
    if (!entered) return make_error(std::string(terminal) + " did not take Return: " + entered.error().text());
    return *entered == Go::on ? Go::on : Go::no_return;
}

// kitty's and WezTerm's sending: taken, or a refusal.
Result<Go> taken(const Status& st) {
    if (!st) return st.error();
    return Go::on;
}
// tmux's: taken, or withheld by its own look.
Result<Go> taken(const Result<platform::TmuxKeys>& keys) {
    if (!keys) return keys.error();
    if (*keys == platform::TmuxKeys::synchronized) return Go::synchronized;
    return *keys == platform::TmuxKeys::given ? Go::on : Go::not_in_front;
}

constexpr std::string_view kSynchronized = "tmux copies keys to every pane of this window";

// What looking for the agent's terminal gave: how it ended where a terminal
// took (part of) the text or the request was given up, else why nothing
// was typed.
struct AgentDelivery {
    std::optional<Go> ended;
    std::string terminal;
    std::string why;
    // An agent whose terminal could take the text was stopped or in the
    // background, so a shell (or another job) would have read it.
    bool not_in_front = false;
};

// Folds the outcome of one typing into the delivery; true when it is final.
// Once any text is out, or the agent's window copies keys to other panes,
// no other terminal is tried.
bool settle(AgentDelivery& d, Go go, std::string_view terminal) {
    if (go == Go::not_in_front) {
        d.not_in_front = true;
        return false;
    }
    d.ended = go;
    d.terminal = std::string(terminal);
    return true;
}

// Why a terminal's socket was not used.
std::string socket_why(std::string_view terminal, const Error& error) {
    if (error.code() == platform::kSocketOfAnotherUser) return std::string(terminal) + "'s socket is not this user's";
    return std::string(terminal) + "'s socket did not answer: " + error.text();
}

// An id that an agent's environment gives for its terminal: digits only.
std::optional<std::string> numeric_env(std::int64_t pid, const char* name) {
    auto v = platform::process_environment_value(pid, name);
    if (!v || v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return v;
}

// Types the line into the terminal of the newest agent process that is in
// front of its own terminal and whose terminal can be addressed: its tmux
// pane (on its controlling terminal and running its session, on the server
// its TMUX names), else its kitty window or WezTerm pane, each only once
// that terminal, listening as this user, confirms it hosts the agent (the
// ids are inherited by everything started from there). An agent inside
// tmux is reached through tmux only. The error is a terminal that was
// addressed and refused the text.
Result<AgentDelivery> type_into_agent_terminal(const std::string& line, const std::vector<platform::ProcessEntry>& agents,
                                               const InjectionOptions& options) {
    AgentDelivery d;
    if (agents.empty()) {
        d.why = "no agent process runs";
        return d;
    }
    // Each tmux server is listed once: "" is the default one.
    std::map<std::string, Result<std::vector<platform::TmuxPane>>> servers;
    auto note = [&](std::string why) {
        if (d.why.empty()) d.why = std::move(why);
    };
    for (const auto& agent : agents) {
        // No terminal: nothing of its own to type into, whatever ids it inherited.
        if (!agent.terminal) continue;
        if (!platform::in_front_of_terminal(agent)) {
            d.not_in_front = true;
            continue;
        }
        const auto tmux_env = platform::process_environment_value(agent.pid, "TMUX");
        std::string socket;
        if (tmux_env) {
            auto own = platform::tmux_socket_from_env(*tmux_env);
            if (!own) {
                note("the agent's tmux server is not this user's");
                continue;
            }
            socket = *own;
        }
        auto server = servers.find(socket);
        if (server == servers.end()) server = servers.emplace(socket, platform::list_tmux_panes(socket)).first;
        bool left_front = false;
        if (server->second) {
            for (const auto& pane : *server->second) {
                if (pane.terminal != *agent.terminal) continue;
                // A terminal of the same number from another devpts instance
                // (a container's) is not this pane: its session tells.
                if (!platform::runs_in_session_of(agent, pane.pid)) {
                    note("tmux's pane " + pane.id + " on " + pane.terminal + " does not run the agent");
                    continue;
                }
                if (pane.synchronized) {
                    settle(d, Go::synchronized, "tmux");
                    return d;
                }
                VANTREL_TRY(Go go, type_line(
                                       "tmux", agent, [&] { return taken(platform::tmux_paste_text(socket, pane, line)); },
                                       [&] { return taken(platform::tmux_press_enter(socket, pane)); }, options));
                if (settle(d, go, "tmux")) return d;
                left_front = true;
                break;
            }
        }
        if (tmux_env || left_front) continue;

        auto kitty_window = numeric_env(agent.pid, "KITTY_WINDOW_ID");
        auto kitty_socket = platform::process_environment_value(agent.pid, "KITTY_LISTEN_ON");
        if (kitty_window && kitty_socket && kitty_socket->starts_with("unix:")) {
            // The socket is named by the agent's environment: kitty @ talks
            // to it only while this user's kitty listens there.
            auto listener = platform::own_socket_listener(std::string_view(*kitty_socket).substr(5));
            auto hosts = listener ? platform::kitty_window_runs(*kitty_socket, *kitty_window, agent.pid) : Result<bool>(false);
            if (listener && hosts && *hosts) {
                VANTREL_TRY(Go go, type_line(
                                       "kitty", agent,
                                       [&] { return taken(platform::kitty_send_text(*kitty_socket, *kitty_window, line)); },
                                       [&] { return taken(platform::kitty_send_text(*kitty_socket, *kitty_window, "\r")); },
                                       options));
                if (settle(d, go, "kitty")) return d;
                continue;
            }
            if (!listener) note(socket_why("kitty", listener.error()));
            else note(hosts ? "kitty's window " + *kitty_window + " does not run the agent"
                            : "kitty did not list its windows: " + hosts.error().text());
        } else if (kitty_window) {
            note("kitty's remote control is off (set allow_remote_control and listen_on)");
        }
        if (auto pane = numeric_env(agent.pid, "WEZTERM_PANE")) {
            // The pane counts only where the agent descends from the WezTerm
            // that answers on the socket: a pane's tty_name is a number that
            // another devpts instance has too.
            const std::string wez_socket = platform::process_environment_value(agent.pid, "WEZTERM_UNIX_SOCKET").value_or("");
            auto listener = platform::own_socket_listener(wez_socket);
            auto hosts = listener ? platform::wezterm_pane_on(wez_socket, *pane, *agent.terminal) : Result<bool>(false);
            if (listener && hosts && *hosts && platform::descends_from(agent.pid, *listener)) {
                VANTREL_TRY(Go go, type_line(
                                       "WezTerm", agent,
                                       [&] { return taken(platform::wezterm_send_text(wez_socket, *pane, line)); },
                                       [&] { return taken(platform::wezterm_send_text(wez_socket, *pane, "\r")); }, options));
                if (settle(d, go, "WezTerm")) return d;
                continue;
            }
            if (wez_socket.empty()) note("WezTerm's socket is not named (WEZTERM_UNIX_SOCKET)");
            else if (!listener) note(socket_why("WezTerm", listener.error()));
            else note(hosts ? "WezTerm's pane " + *pane + " is not the agent's terminal"
                            : "WezTerm did not list its panes: " + hosts.error().text());
        }
    }
    note("no tmux pane, kitty or WezTerm window runs the agent");
    return d;
}

// The paste keys and Return in the window just brought to the front, with
// the line on the clipboard in place of the dictated text where they
// differ, looking again before each key.
Result<Go> paste_and_return(std::string_view app, bool terminal, const std::string& copied, const std::string& line,
                            const platform::ProcessEntry* agent, const InjectionOptions& options) {
    if (line != copied) VANTREL_TRY_STATUS(platform::copy_text_to_pasteboard(line));
    std::this_thread::sleep_for(options.settle);
    if (Go go = may_type(agent, options); go != Go::on) return go;
    keys_go_out(options, KeyStep::text);
    VANTREL_TRY_STATUS(key_step(platform::send_paste_keystroke(terminal), app));
    std::this_thread::sleep_for(options.between_keys);
    if (Go go = may_type(agent, options); go != Go::on) return after_text(go);
    keys_go_out(options, KeyStep::enter);
    VANTREL_TRY_STATUS(key_step(platform::send_return_key(), app));
    return Go::on;
}

// The name a paste reports.
std::string pasted_into(std::string_view app) { return app == "stable" ? "Warp (stable)" : std::string(app); }

// Pastes into the X window of the agent's terminal: the first of the agent
// and its ancestors (the terminal emulator that hosts it) that has a
// window at all, only when it has exactly one. A terminal server or editor
// that owns several could be showing any of them. `why` says what stood in
// the way when nothing was typed.
Result<std::optional<Go>> type_into_agent_window(std::string_view app, const std::string& copied, const std::string& line,
                                                 const std::vector<platform::ProcessEntry>& agents, std::string& why,
                                                 const InjectionOptions& options) {
    for (const auto& agent : agents) {
        if (!platform::in_front_of_terminal(agent)) continue;
        std::int64_t pid = agent.pid;
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            VANTREL_TRY(const std::vector<std::string> windows, found_windows(platform::search_windows_by_pid(pid), app));
            if (windows.size() > 1) {
                why = "the agent's terminal has " + std::to_string(windows.size()) + " windows";
                break;
            }
            if (windows.size() == 1) {
                VANTREL_TRY_STATUS(key_step(platform::activate_window(windows.front()), app));
                VANTREL_TRY(Go go, paste_and_return(app, true, copied, line, &agent, options));
                return std::optional<Go>(go);
            }
            auto stat = platform::process_stat(pid);
            if (!stat) break;
            pid = stat->parent;
        }
    }
    return std::optional<Go>();
}

}  // namespace

namespace {

// The dictated text without what a terminal reads as keys or commands: the
// one-line reading, or (for the clipboard) the same with line breaks kept
// as LF.
std::string readable_text(std::string_view text, bool keep_lines) {
    std::string out;
    out.reserve(text.size());
    // Skips an escape or control sequence whose body starts at `i`: a CSI's
    // parameters up to its final byte, or a control string up to BEL or ST.
    auto skip_csi = [&](std::size_t i) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x3f) ++i;
        if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x40 && static_cast<unsigned char>(text[i]) <= 0x7e) ++i;
        return i;
    };
    auto skip_string = [&](std::size_t i) {
        while (i < text.size()) {
            if (text[i] == '\a') return i + 1;
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
            if (text.compare(i, 2, "\xc2\x9c") == 0) return i + 2;
            ++i;
        }
        return i;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == '\t') {
            out.push_back(keep_lines && c != '\t' ? '\n' : ' ');
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0x1b) {
            if (i + 1 >= text.size()) break;
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next == '[') {
                i = skip_csi(i + 2);
            } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
                i = skip_string(i + 2);
            } else if (next >= 0x20 && next <= 0x7e) {
                // Intermediate bytes, then one final byte.
                i += 1;
                while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x2f) ++i;
                if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x30 && static_cast<unsigned char>(text[i]) <= 0x7e) ++i;
            } else {
                ++i;
            }
        } else if (c < 0x20 || c == 0x7f) {
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else {
            char32_t cp = 0;
            const std::size_t n = util::decode_utf8_at(text, i, cp);
            if (n == 0) {
                ++i;  // not UTF-8: a terminal could read a lone byte as a C1 control
            } else if (cp == 0x9b) {
                i = skip_csi(i + n);
            } else if (cp == 0x90 || cp == 0x98 || cp == 0x9d || cp == 0x9e || cp == 0x9f) {
                i = skip_string(i + n);
            } else if (cp >= 0x80 && cp <= 0x9f) {
                i += n;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
        }
    }
    return trimmed(out);
}

}  // namespace

std::string one_line_for_typing(std::string_view text) { return readable_text(text, false); }

std::string text_for_clipboard(std::string_view text) { return readable_text(text, true); }

std::string terminal_target_app(std::string_view target) {
    const std::string t = util::ascii_lower(util::trim_unicode(target));
    for (const auto& alias : kTargetAliases)
        if (t == alias.text) return std::string(alias.app);
    return "auto";
}

std::vector<std::string> terminal_app_process_names(std::string_view app) {
    if (app == "Warp" || app == "stable") return {"stable", "Warp"};
    if (app == "Code") return {"Code", "Visual Studio Code"};
    if (app == "iTerm" || app == "iTerm2") return {"iTerm2", "iTerm"};
    for (std::string_view own : {"Cursor", "Claude", "Ghostty", "Terminal", "Antigravity"})
        if (app == own) return {std::string(own)};
    return {};
}

std::string terminal_activation_name(std::string_view app) {
    if (app == "stable") return "Warp";
    if (app == "iTerm2") return "iTerm";
    if (app == "Code") return "Visual Studio Code";
    return std::string(app);
}

TerminalDetection detect_terminal_apps() {
    TerminalDetection seen;
    if (platform::has_x_display()) {
        if (auto front = platform::front_window()) {
            seen.front = platform::canonical_terminal_app_name(front->window_class);
            if (!seen.front) seen.front = platform::canonical_terminal_app_name(front->instance);
            if (!seen.front && front->pid)
                if (auto comm = platform::process_comm(*front->pid))
                    seen.front = platform::canonical_terminal_app_name(*comm);
        }
    }
    for (const auto& name : platform::user_process_names())
        if (auto canonical = platform::canonical_terminal_app_name(name)) seen.running.push_back(std::move(*canonical));
    return seen;
}

std::string choose_terminal_app(const TerminalDetection& seen, std::string_view remembered) {
    if (seen.front) return *seen.front;
    auto runs = [&](std::string_view name) {
        for (const auto& r : seen.running)
            if (util::equals_ignore_ascii_case(r, name)) return true;
        return false;
    };
    if (!remembered.empty()) {
        if (seen.running.empty()) return std::string(remembered);
        auto names = terminal_app_process_names(remembered);
        if (names.empty()) names.emplace_back(remembered);
        for (const auto& n : names)
            if (runs(n)) return std::string(remembered);
    }
    for (auto entry : platform::kTerminalAppNames)
        if (runs(entry)) return std::string(entry);
    return remembered.empty() ? std::string("Terminal") : std::string(remembered);
}

Result<std::string> inject_text_into_terminal(std::string_view text, std::string_view terminal_target,
                                              const InjectionOptions& options) {
    // Held from the clipboard write to the last key, so two pastes never mix.
    std::lock_guard paste(platform::paste_mutex());
    // The clipboard keeps the words and line breaks; what is typed is one
    // line: a line feed would run the first half in a shell or send Ctrl-J
    // to a TUI, and an escape sequence acts as keys (on the clipboard, it
    // could end a bracketed paste early).
    const std::string copied = text_for_clipboard(text);
    if (copied.empty()) return make_error("Cannot inject or paste empty voice text");
    if (given_up(options)) return abandoned_error();
    const std::string line = one_line_for_typing(copied);
    const auto session = platform::desktop_session();
    std::string app = terminal_target_app(terminal_target);

    // The clipboard first: a paste needs it, and it keeps the text for a
    // paste by hand. Without a desktop (a console, SSH) there is none.
    std::optional<Error> not_copied;
    if (session != platform::DesktopSession::none) {
        if (auto put = platform::copy_text_to_pasteboard(copied); !put) {
            if (session == platform::DesktopSession::x11) return std::move(put).error();
            not_copied = std::move(put).error();
        }
    }
    // Nothing typed: the text waits on the clipboard, and a notice says so
    // (a missing notifier changes nothing).
    auto not_typed = [&](std::string why, std::string why_without_clipboard) -> Error {
        if (session == platform::DesktopSession::none) return injection_failed(app, why_without_clipboard);
        if (not_copied) return std::move(*not_copied);
        (void)platform::show_desktop_notice(kCopiedNotice);
        return make_error(kDictationCopied, std::move(why));
    };
    if (line.size() > kLongestTypedLine)
        return not_typed("Dictated text copied, not typed: it is longer than " + std::to_string(kLongestTypedLine) +
                             " bytes; paste it with Ctrl+Shift+V",
                         "the text is longer than " + std::to_string(kLongestTypedLine) + " bytes");

    const std::string asked = app;
    if (app == "auto") {
        auto seen = detect_terminal_apps();
        if (seen.front) platform::set_last_terminal_app(*seen.front);
        app = choose_terminal_app(seen, platform::last_terminal_app());
    }

    bool not_in_front = false;
    std::string why;
    auto agent_not_typed = [&] {
        if (not_in_front) return not_typed(std::string(kNotInFront) + ": the text is on the clipboard", std::string(kNotInFront));
        return not_typed("Dictated text copied, not typed: no terminal of the agent can be reached (" + why +
                             "); paste it with Ctrl+Shift+V",
                         "no display");
    };
    // How a typing ended, once it did: the text went out, or the request
    // was given up, or the agent's window copies keys to other panes.
    auto ended = [&](Go outcome, const std::string& into) -> Result<std::string> {
        switch (outcome) {
            case Go::on: return into;
            case Go::abandoned: return abandoned_error();
            case Go::abandoned_before_return:
                return make_error(kDictationAbandoned, "the request was given up before Return: the line may still be on the terminal");
            case Go::synchronized:
                return not_typed("Dictated text copied, not typed: " + std::string(kSynchronized) + "; paste it with Ctrl+Shift+V",
                                 std::string(kSynchronized));
            case Go::no_return: {
                // The line is out and may sit on the agent's input or, had it
                // not read it yet, on a shell's: the reply must not say "not typed".
                std::string said = "typed, but the agent left the front before Return: the line may still be on the terminal";
                if (session != platform::DesktopSession::none && !not_copied) {
                    (void)platform::show_desktop_notice(kNoReturnNotice);
                    said += "; the text is also on the clipboard";
                }
                return make_error(kDictationNoReturn, std::move(said));
            }
            case Go::not_in_front: break;
        }
        not_in_front = true;
        return agent_not_typed();
    };

    // A terminal emulator has a shell in it as often as an agent: text goes
    // there only through the agent's own terminal. An editor's window is
    // pasted into on X11; elsewhere its agent's terminal is tried first.
    const bool agent_only = app == "Claude" || platform::is_terminal_emulator(app);
    std::vector<platform::ProcessEntry> agents;
    if (agent_only || session != platform::DesktopSession::x11) {
        const auto names = agent_process_names(app == "Claude" ? app : asked);
        agents = platform::find_user_processes(names);
        VANTREL_TRY(AgentDelivery delivery, type_into_agent_terminal(line, agents, options));
        if (delivery.ended) return ended(*delivery.ended, delivery.terminal);
        not_in_front = delivery.not_in_front;
        why = agents.empty() ? "no " + names_text(names) + " process runs" : delivery.why;
    }
    if (session == platform::DesktopSession::none || not_copied) return agent_not_typed();

    const std::string pasted = pasted_into(app == "Claude" ? "Terminal" : app);
    if (agent_only) {
        // Its terminal's X window (xterm, or any X terminal under Xwayland).
        if (!platform::has_x_display() || agents.empty()) return agent_not_typed();
        std::string window_why;
        VANTREL_TRY(std::optional<Go> outcome, type_into_agent_window(app == "Claude" ? "Terminal" : app, copied, line,
                                                                      agents, window_why, options));
        if (!window_why.empty()) why += "; " + window_why;
        if (!outcome) return agent_not_typed();
        return ended(*outcome, pasted);
    }
    const LinuxApp* editor = linux_app(app);
    if (!editor) return injection_failed(app, "no window of " + terminal_activation_name(app));
    auto add_why = [&](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
    if (session == platform::DesktopSession::x11) {
        VANTREL_TRY(std::vector<std::string> windows, editor_windows_or_start(*editor, options));
        if (windows.size() > 1) {
            add_why(several_windows(app, windows.size()));
            return agent_not_typed();
        }
        VANTREL_TRY_STATUS(key_step(platform::activate_window(windows.front()), app));
        VANTREL_TRY(Go outcome, paste_and_return(app, false, copied, line, nullptr, options));
        return ended(outcome, pasted);
    }
    if (platform::has_x_display()) {
        // Xwayland sees only X clients: a window of the editor that it shows
        // is used, and nothing is started to wait for one it can't. xdotool
        // may be missing or refused there: the clipboard still holds the text.
        auto windows = editor_windows(*editor);
        if (windows && windows->size() == 1) {
            auto raised = platform::activate_window(windows->front());
            if (raised && raised->success()) {
                VANTREL_TRY(Go outcome, paste_and_return(app, false, copied, line, nullptr, options));
                return ended(outcome, pasted);
            }
            add_why("the X window of " + terminal_activation_name(app) + " did not come to the front");
        } else if (windows && windows->size() > 1) {
            add_why(several_windows(app, windows->size()));
        } else {
            add_why("no X window of " + terminal_activation_name(app));
        }
    }
    return agent_not_typed();
}

Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target, const InjectionOptions& options) {
    if (given_up(options)) return abandoned_error();
    (void)save_voice_inbox_entry(seq, text, "");
    return inject_text_into_terminal(text, terminal_target, options);
}

}  // namespace vantrel::lan_realtime
