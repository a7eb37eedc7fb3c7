#pragma once
// Dictated text pasted into an X window: the one window of the agent's
// terminal, or the one visible window of an editor (VS Code, Cursor,
// Antigravity), brought to the front and given the paste keys and Return.
// Blocking: run on the pool.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan_realtime/terminal_typing.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/desktop_tools.hpp"
#include "util/result.hpp"

namespace vantrel::lan_realtime {

// The name a paste reports: "Warp (stable)" for "stable", else the
// application's own.
std::string pasted_into(std::string_view app);

// Pastes into the X window of the agent's terminal: the first of the agent
// and its ancestors (the terminal emulator that hosts it) that has a window
// at all, only when it has exactly one. A terminal server or editor that
// owns several could be showing any of them. Nothing when nothing was
// typed; `why` then says what stood in the way, if anything did.
Result<std::optional<TypingEnd>> type_into_agent_window(std::string_view app, const std::string& copied,
                                                        const std::string& line,
                                                        const std::vector<platform::ProcessEntry>& agents,
                                                        std::string& why, const InjectionOptions& options);

// Pastes into the editor's one visible window (an application without one
// is an error: "no window of <app>"): on X11 started when it has
// none (at most once a minute per program) and its window waited for; on
// Wayland only an X window of it that Xwayland shows, nothing started.
// Nothing when nothing was typed; `why` then says why (several windows, no
// window, one that stayed behind).
Result<std::optional<TypingEnd>> type_into_editor(std::string_view app, platform::DesktopSession session,
                                                  const std::string& copied, const std::string& line, std::string& why,
                                                  const InjectionOptions& options);

}  // namespace vantrel::lan_realtime
