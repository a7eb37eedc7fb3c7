/*
 * Turns Markdown into mind map text in one pass, matching each trimmed line by its prefix instead
 * of parsing the language. Lines collect in a list whose indentation alone carries the nesting,
 * and the root goes in before any node.
 */
#include "recorder_notes/mindmap.hpp"

#include <vector>

#include "util/text.hpp"

namespace vantrel::recorder_notes {

std::string clean_mindmap_label(std::string_view text) {
    std::string out(util::trim_unicode(text));
    for (char& c : out) {
        if (c == '(' || c == ')' || c == '[' || c == ']') c = ' ';
        else if (c == '"') c = '\'';
    }
    return out;
}

std::string markdown_to_mindmap(std::string_view markdown, std::string_view title) {
    std::vector<std::string> lines{"mindmap"};
    bool has_root = false;
    auto add_root = [&](std::string_view label) {
        lines.push_back("  root((" + std::string(label) + "))");
        has_root = true;
    };
    auto add_node = [&](std::string_view indent, const std::string& label) {
        if (!label.empty()) lines.push_back(std::string(indent) + label);
    };

    std::string_view rest = markdown;
    for (bool more = true; more;) {
        const auto lf = rest.find('\n');
        const std::string_view raw = rest.substr(0, lf);
        more = lf != std::string_view::npos;
        if (more) rest.remove_prefix(lf + 1);

        const std::string_view t = util::trim_unicode(raw);
        // Just the fence lines are dropped; text between them is read like the rest.
        if (t.empty() || t.starts_with("```")) continue;
        if (t.starts_with("# ")) {
            const std::string label = clean_mindmap_label(t.substr(2));
            if (!has_root && !label.empty()) add_root(label);
            continue;
        }
        // Nodes need a root above them, so the first other line with content, plain text included,
        // puts the title there; a "# " heading after it adds nothing.
        if (!has_root) add_root(clean_mindmap_label(title));
        if (t.starts_with("## ")) {
            add_node("    ", clean_mindmap_label(t.substr(3)));
        } else if (t.starts_with("### ")) {
            add_node("      ", clean_mindmap_label(t.substr(4)));
        } else if (t.starts_with("- ") || t.starts_with("* ")) {
            // The line's leading white space as written, in bytes (a tab is one).
            const auto indent = static_cast<std::size_t>(t.data() - raw.data());
            // "  - a" has an indent of 2 and sits level with "### " headings; "    - a" has 4 and
            // goes one level deeper.
            add_node(indent < 4 ? "      " : "        ", clean_mindmap_label(t.substr(2)));
        }
    }
    if (!has_root) {
        add_root(title);
        lines.emplace_back("    Key Points");
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace vantrel::recorder_notes
