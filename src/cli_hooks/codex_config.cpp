#include "cli_hooks/codex_config.hpp"

#include <array>
#include <optional>

#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::cli_hooks {
namespace {

constexpr std::array<std::string_view, 2> kOwnTables = {"mcp_servers.vantrel-tabberly",
                                                        "mcp_servers.vantrel-quillmate"};

// The table name of a header line ("[name]" after trimming): the text up to
// the first "]", trimmed, without quote characters. Nothing for other lines.
std::optional<std::string> table_header_name(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
    const auto close = trimmed.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name;
    for (char c : util::trim_unicode(trimmed.substr(1, close - 1)))
        if (c != '"' && c != '\'') name += c;
    return name;
}

bool is_own_table_name(std::string_view name) {
    for (std::string_view own : kOwnTables) {
        if (name == own) return true;
        if (name.size() > own.size() && name.starts_with(own) && name[own.size()] == '.') return true;
    }
    return false;
}

// Lines ended by line feeds (a final one starts no further line), each
// without the carriage returns before its line feed. All of them go, not
// just one: "x\r\r\n" kept as "x\r" would come back as "x" on the next run.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace

std::string toml_string_literal(std::string_view text) {
    const std::string json = util::dump_json(util::Json(std::string(text)));
    std::string out;
    out.reserve(json.size());
    // The JSON text is ASCII-safe UTF-8: a 0x7F byte is always U+007F itself.
    for (char c : json) {
        if (c == '\x7f') out += "\\u007f";
        else out += c;
    }
    return out;
}

std::string codex_block(std::string_view command, const std::vector<std::string>& args, std::string_view clock_url) {
    std::string out;
    out += kCodexBlockBegin;
    out += "\n[mcp_servers.vantrel-tabberly]\n";
    out += "command = " + toml_string_literal(command) + "\n";
    out += "args = [";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += toml_string_literal(args[i]);
    }
    out += "]\n";
    out += "env = { VANTREL_CLOCK_URL = " + toml_string_literal(clock_url) + ", VANTREL_TRANSPORT = \"auto\" }\n";
    out += kCodexBlockEnd;
    return out;
}

bool is_own_codex_table_header(std::string_view line) {
    auto name = table_header_name(util::trim_unicode(line));
    return name && is_own_table_name(*name);
}

bool codex_config_loses_lines(std::string_view text) {
    bool in_block = false;
    bool dropped = false;  // non-blank lines inside the open block
    for (std::string_view line : split_lines(text)) {
        const std::string_view trimmed = util::trim_unicode(line);
        if (in_block) {
            if (trimmed == kCodexBlockEnd) in_block = false;
            else if (!trimmed.empty()) dropped = true;
            continue;
        }
        if (trimmed == kCodexBlockBegin) {
            in_block = true;
            dropped = false;
        }
    }
    return in_block && dropped;
}

std::string rewrite_codex_config(std::string_view text, std::string_view block) {
    std::vector<std::string_view> kept;
    bool in_block = false;
    bool skipping_table = false;
    for (std::string_view line : split_lines(text)) {
        const std::string_view trimmed = util::trim_unicode(line);
        if (in_block) {
            if (trimmed == kCodexBlockEnd) in_block = false;
            continue;
        }
        if (trimmed == kCodexBlockBegin) {
            in_block = true;
            continue;
        }
        if (trimmed == kCodexBlockEnd) continue;
        if (auto name = table_header_name(trimmed)) {
            skipping_table = is_own_table_name(*name);
            if (skipping_table) continue;
        } else if (skipping_table) {
            continue;
        }
        kept.push_back(line);
    }
    while (!kept.empty() && util::trim_unicode(kept.back()).empty()) kept.pop_back();

    std::string out;
    for (std::string_view line : kept) {
        out += line;
        out += '\n';
    }
    if (!kept.empty()) out += '\n';
    out += block;
    out += '\n';
    return out;
}

}  // namespace vantrel::cli_hooks
