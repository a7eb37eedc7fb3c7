/*
 * Lists the notes of the export folder and saves a mind map's SVG beside them; both ask the
 * pipeline configuration for the folder on each call.
 */
#include "recorder_notes/local_notes.hpp"

#include <filesystem>
#include <system_error>

#include "recorder_notes/notes_folder.hpp"
#include "recorder_notes/pipeline_config.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kSvgFileMode = 0644;

std::string export_folder() { return expand_home_path(load_recorder_pipeline_config().export_dir); }

}  // namespace

util::Json list_local_recording_notes() { return recorder_note_json(list_recorder_notes(export_folder())); }

Result<std::string> export_mindmap_svg_file(std::string_view filename, std::string_view svg_content) {
    const std::string_view name = util::trim_unicode(filename);
    // Checked before the name joins a path, so the file lands directly in the folder; a harmless
    // "a..b" is refused too.
    if (name.empty() || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || util::has_control_or_invalid(name))
        return make_error("Invalid filename");
    std::string_view stem = name;
    // One ending goes at most: "talk.wav.pelk" becomes "talk.wav_mindmap.svg".
    if (stem.ends_with(".pelk")) stem.remove_suffix(5);
    else if (stem.ends_with(".wav")) stem.remove_suffix(4);

    const fs::path folder(export_folder());
    std::error_code ec;
    // An empty folder would make the file's path relative to the working directory, so it is
    // reported as missing.
    if (folder.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else fs::create_directories(folder, ec);
    if (ec) return make_error("Failed creating export dir: " + ec.message());

    const fs::path file = folder / (std::string(stem) + "_mindmap.svg");
    if (auto written = util::write_file_atomic(file, svg_content, kSvgFileMode); !written)
        return make_error("Failed writing SVG: " + written.error().text());
    return util::utf8_lossy(file.string());
}

}  // namespace vantrel::recorder_notes
