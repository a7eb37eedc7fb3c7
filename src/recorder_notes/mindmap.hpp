#pragma once
// A Markdown outline as the text of a Mermaid mind map: "mindmap", the root,
// then one line per node indented by its level. Takes any Markdown (a
// model's answer included) and never fails.
#include <string>
#include <string_view>

namespace vantrel::recorder_notes {

// Trimmed; "(", ")", "[" and "]" become spaces (Mermaid's shape brackets), a
// double quote a single one. Not trimmed again.
std::string clean_mindmap_label(std::string_view text);

// The first "# " heading is the root; "##", "###" and bullets are nodes.
// Without a heading the cleaned title is the root; an outline with no
// content at all gives the raw title and one "Key Points" node.
std::string markdown_to_mindmap(std::string_view markdown, std::string_view title);

}  // namespace vantrel::recorder_notes
