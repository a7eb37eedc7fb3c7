#pragma once
// The MCP server entry in Codex's config.toml: one marked block that this
// integration owns, rewritten on every run, and the user's own lines kept.
// The TOML itself is not parsed: lines are matched by their text.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli_hooks {

inline constexpr std::string_view kCodexBlockBegin = "# BEGIN VANTREL-TABBERLY";
inline constexpr std::string_view kCodexBlockEnd = "# END VANTREL-TABBERLY";

// A TOML basic string holding the text: its JSON string literal, with U+007F
// (which TOML does not allow raw) written as \u007f.
std::string toml_string_literal(std::string_view text);

// The six lines of the block, joined with line feeds (no final one).
std::string codex_block(std::string_view command, const std::vector<std::string>& args, std::string_view clock_url);

// True for a table header line of this integration's server (present or
// older name) or one of its sub-tables; the quotes of quoted keys do not
// count.
bool is_own_codex_table_header(std::string_view line);

// The user's lines without any earlier block and without the server's tables
// (a BEGIN without END drops the rest; CRLF becomes LF), then an empty line
// and the block. Rewriting the result with the same block changes nothing.
std::string rewrite_codex_config(std::string_view text, std::string_view block);

// True when rewrite_codex_config would drop lines that are not ours: a BEGIN
// without END with anything but blank lines after it.
bool codex_config_loses_lines(std::string_view text);

}  // namespace vantrel::cli_hooks
