// Any Markdown (a model's answer) and title: the mind map starts with
// "mindmap" and its root line, has no final line feed, every further line is
// a node (at least four spaces, then a label), and no label holds a bracket
// or a double quote, except the raw title root of an outline without content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recorder_notes/mindmap.hpp"

namespace {

bool has_shape_char(std::string_view s) { return s.find_first_of("[]()\"") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view title = rest.substr(0, data[0] % 16);
    const std::string_view markdown = rest.substr(title.size());
    // Titles are recording stems, which never hold a line feed.
    if (title.find('\n') != std::string_view::npos) return 0;
    const std::string map = vantrel::recorder_notes::markdown_to_mindmap(markdown, title);
    if (!map.starts_with("mindmap\n  root((") || map.ends_with('\n')) __builtin_trap();

    std::string_view lines = std::string_view(map).substr(8);
    const std::string_view root = lines.substr(0, lines.find('\n'));
    if (!root.ends_with("))")) __builtin_trap();
    const std::string_view label = root.substr(8, root.size() - 10);
    if (has_shape_char(label) && map != "mindmap\n  root((" + std::string(title) + "))\n    Key Points")
        __builtin_trap();
    lines.remove_prefix(root.size());
    while (!lines.empty()) {
        if (lines.front() != '\n') __builtin_trap();
        lines.remove_prefix(1);
        const std::string_view node = lines.substr(0, lines.find('\n'));
        if (node.size() < 5 || !node.starts_with("    ") || has_shape_char(node)) __builtin_trap();
        lines.remove_prefix(node.size());
    }
    return 0;
}
