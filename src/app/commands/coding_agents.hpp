#pragma once
// The system page's coding agents: whether Claude Code, Codex and
// Antigravity are wired to the clock, and "connect agents".

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_coding_agents(CommandTable& table);

}  // namespace vantrel::app::commands
