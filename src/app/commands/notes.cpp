/*
 * Exposes the recorder notes module to the notes page. Handlers take typed arguments, call one
 * module function and write its result as JSON, with failures returned as the command's error.
 * Only note generation uses the application state; the other handlers ignore their context and run
 * as immediate commands.
 */
#include "app/commands/notes.hpp"

#include "app/dispatcher.hpp"
#include "recorder_notes/local_notes.hpp"
#include "recorder_notes/pipeline_config.hpp"
#include "recorder_notes/recording_note.hpp"
#include "state/app_state.hpp"

namespace vantrel::app::commands {
namespace {

namespace rn = recorder_notes;

CommandOutcome get_recorder_pipeline_config(const CommandContext&) {
    return util::dump_json(rn::recorder_pipeline_config_json(rn::load_recorder_pipeline_config()));
}

// Answers the record the save returned, not the one the page sent, so the page sees what the
// module kept.
CommandOutcome save_recorder_pipeline_config(const CommandContext&, rn::RecorderPipelineConfig config) {
    VANTREL_TRY(const rn::RecorderPipelineConfig saved, rn::save_recorder_pipeline_config(std::move(config)));
    return util::dump_json(rn::recorder_pipeline_config_json(saved));
}

// The only asynchronous command here. The bookmarks arrive as unsigned 32-bit numbers under the
// key `bookmarksSec`.
CommandOutcome generate_recording_note(const CommandContext& ctx, std::string filename, std::string transcript,
                                       std::vector<std::uint32_t> bookmarks, std::string template_id) {
    VANTREL_TRY(const rn::RecordingNote note,
                rn::build_recording_note(filename, transcript, bookmarks, template_id, *ctx.state));
    return util::dump_json(rn::recording_note_json(note));
}

CommandOutcome list_local_recording_notes(const CommandContext&) {
    return util::dump_json(rn::list_local_recording_notes());
}

CommandOutcome export_mindmap_svg_file(const CommandContext&, std::string filename, std::string svg_content) {
    VANTREL_TRY(const std::string path, rn::export_mindmap_svg_file(filename, svg_content));
    // Wrapping the path as a JSON value quotes and escapes it: C:\notes\a.svg goes out as
    // "C:\\notes\\a.svg". The bare text would not be valid JSON.
    return util::dump_json(util::Json(path));
}

}  // namespace

void register_notes(CommandTable& table) {
    constexpr auto immediate = CommandKind::immediate;
    table.add(command("get_recorder_pipeline_config", immediate, get_recorder_pipeline_config));
    // The record argument names its own reader, which turns the page's object into the typed
    // configuration the handler takes.
    table.add(command("save_recorder_pipeline_config", immediate, save_recorder_pipeline_config,
                      RecordArg<rn::RecorderPipelineConfig>{"config", "RecorderPipelineConfig",
                                                            rn::read_recorder_pipeline_config}));
    // Keys match parameters by position, not by name: `template` fills `template_id`, since
    // `template` is a reserved word in C++.
    table.add(command("generate_recording_note", CommandKind::asynchronous, generate_recording_note,
                      Arg<std::string>{"filename"}, Arg<std::string>{"transcript"},
                      Arg<std::vector<std::uint32_t>>{"bookmarksSec"}, Arg<std::string>{"template"}));
    table.add(command("list_local_recording_notes", immediate, list_local_recording_notes));
    table.add(command("export_mindmap_svg_file", immediate, export_mindmap_svg_file, Arg<std::string>{"filename"},
                      Arg<std::string>{"svgContent"}));
}

}  // namespace vantrel::app::commands
