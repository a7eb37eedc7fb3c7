/*
 * Gives the recorder page access to the clock's recordings, the recorder card and files at a
 * device address. The handlers are thin: each passes the shared state and its arguments to the
 * recorder notes module, which does the work. Most results are already JSON and go through one
 * template; the file list is a typed record and is converted first. Names, actions and addresses
 * are forwarded as received, so their rules belong to the module. All commands are registered as
 * asynchronous.
 */
#include "app/commands/recorder.hpp"

#include "app/dispatcher.hpp"
#include "recorder_notes/clock_recordings.hpp"
#include "recorder_notes/minutes_pipeline.hpp"
#include "recorder_notes/recorder_card.hpp"
#include "recorder_notes/recorder_files.hpp"
#include "state/app_state.hpp"

namespace vantrel::app::commands {
namespace {

namespace rn = recorder_notes;

// A template because the module's functions may return different JSON types; it fits any value
// that `dump_json` accepts. A failure is moved out as the command's error before the value is
// touched.
template <class J>
CommandOutcome answer(Result<J> r) {
    if (!r) return std::move(r).error();
    return util::dump_json(*r);
}

CommandOutcome list_clock_recordings(const CommandContext& ctx) { return answer(rn::list_clock_recordings(*ctx.state)); }

CommandOutcome delete_clock_recording(const CommandContext& ctx, std::string name) {
    return answer(rn::delete_clock_recording(*ctx.state, name));
}

// Takes only the recording's name and the shared state, unlike the summarising command further
// down, which also hands over the application handle.
CommandOutcome download_and_transcribe_clock_recording(const CommandContext& ctx, std::string name) {
    return answer(rn::download_and_transcribe_clock_recording(*ctx.state, name));
}

CommandOutcome list_recorder_sd_files(const CommandContext& ctx) { return answer(rn::list_recorder_sd_files(*ctx.state)); }

CommandOutcome download_recorder_sd_file(const CommandContext& ctx, std::string name) {
    return answer(rn::download_recorder_sd_file(*ctx.state, name));
}

CommandOutcome delete_recorder_sd_file(const CommandContext& ctx, std::string name) {
    return answer(rn::delete_recorder_sd_file(*ctx.state, name));
}

// The action text is not interpreted here; a failure from the module comes back as the command's
// error.
CommandOutcome control_recorder_device(const CommandContext& ctx, std::string action) {
    return answer(rn::control_recorder_device(*ctx.state, action));
}

CommandOutcome get_recorder_asr_config(const CommandContext& ctx) {
    return answer(rn::get_recorder_asr_config(*ctx.state));
}

// The configuration is handed over as raw JSON, so a new field needs no change in this handler.
CommandOutcome save_recorder_asr_config(const CommandContext& ctx, util::Json config) {
    return answer(rn::save_recorder_asr_config(*ctx.state, config));
}

// An absent address stays an empty optional, which leaves the choice of device to the module.
CommandOutcome recorder_list_files(const CommandContext& ctx, std::optional<std::string> device_url) {
    // The response is a plain record rather than JSON, so `answer` does not fit: the failure is
    // returned here and the record converted on the next line.
    VANTREL_TRY(const rn::RecorderFilesResponse list, rn::recorder_list_files(*ctx.state, device_url));
    return util::dump_json(rn::recorder_files_response_json(list));
}

CommandOutcome recorder_delete_file(const CommandContext& ctx, std::optional<std::string> device_url,
                                    std::string file_name) {
    return answer(rn::recorder_delete_file(*ctx.state, device_url, file_name));
}

// The application handle is passed along with the state; no other handler in this group does so.
CommandOutcome recorder_transcribe_and_summarize(const CommandContext& ctx, std::optional<std::string> device_url,
                                                std::string file_name, std::optional<bool> use_cloud_llm) {
    // The cloud model is used only on request: a flag sent as true stays true, while false and an
    // absent flag both give false.
    return answer(rn::recorder_transcribe_and_summarize(*ctx.state, ctx.app, device_url, file_name,
                                                        use_cloud_llm.value_or(false)));
}

}  // namespace

// Argument keys are listed in the order of the handlers' parameters after the context.
void register_recorder(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add(command("list_clock_recordings", async, list_clock_recordings));
    table.add(command("delete_clock_recording", async, delete_clock_recording, Arg<std::string>{"name"}));
    table.add(command("download_and_transcribe_clock_recording", async, download_and_transcribe_clock_recording,
                      Arg<std::string>{"name"}));
    table.add(command("list_recorder_sd_files", async, list_recorder_sd_files));
    table.add(command("download_recorder_sd_file", async, download_recorder_sd_file, Arg<std::string>{"name"}));
    table.add(command("delete_recorder_sd_file", async, delete_recorder_sd_file, Arg<std::string>{"name"}));
    table.add(command("control_recorder_device", async, control_recorder_device, Arg<std::string>{"action"}));
    table.add(command("get_recorder_asr_config", async, get_recorder_asr_config));
    table.add(command("save_recorder_asr_config", async, save_recorder_asr_config, Arg<util::Json>{"config"}));
    table.add(command("recorder_list_files", async, recorder_list_files, OptionalArg<std::string>{"deviceUrl"}));
    // The optional address comes before the required file name because the handler takes them in
    // that order.
    table.add(command("recorder_delete_file", async, recorder_delete_file, OptionalArg<std::string>{"deviceUrl"},
                      Arg<std::string>{"fileName"}));
    table.add(command("recorder_transcribe_and_summarize", async, recorder_transcribe_and_summarize,
                      OptionalArg<std::string>{"deviceUrl"}, Arg<std::string>{"fileName"},
                      OptionalArg<bool>{"useCloudLlm"}));
}

}  // namespace vantrel::app::commands
