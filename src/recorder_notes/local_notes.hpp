#pragma once
// The notes page's own two file operations on this machine's notes export
// folder: its notes as a list, and a mind map the page drew saved next to
// them as SVG.
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::recorder_notes {

// [{name, path, size_bytes, snippet}, ...], newest name first; an empty
// array when the folder doesn't exist (it is not created).
util::Json list_local_recording_notes();

// Writes the SVG text unchanged to <export folder>/<stem>_mindmap.svg (the
// trimmed name without a final ".pelk" or ".wav") and answers its path.
// Errors: "Invalid filename" (blank, "..", "/", "\" or a control
// character), "Failed creating export dir: <text>", "Failed writing SVG:
// <text>".
Result<std::string> export_mindmap_svg_file(std::string_view filename, std::string_view svg_content);

}  // namespace vantrel::recorder_notes
