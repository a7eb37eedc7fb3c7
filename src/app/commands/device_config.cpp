/*
 * Exposes the clock's configuration to the page: read it, set it, set it together with its sounds,
 * and sync the language. The handlers keep no state; they hand the shared state to the
 * device_config functions and turn the results into JSON, while a failed step becomes the
 * command's error.
 */
#include "app/commands/device_config.hpp"

#include "app/device_config/clock_sync.hpp"
#include "app/device_config/commit.hpp"
#include "app/device_config/save_with_audio.hpp"
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {
namespace {

using settings::DeviceConfigV1;

// Has no error path: whatever the read returns is sent to the page as a configuration.
CommandOutcome device_config_get(const CommandContext& ctx) {
    return settings::device_config_to_json_string(device_config::read_device_config_from_clock(*ctx.state, ctx.app));
}

CommandOutcome sync_clock_language(const CommandContext& ctx, std::optional<std::string> lang) {
    // `lang` may be absent and is passed on as an empty optional, leaving that case to the sync
    // function.
    VANTREL_TRY(transport::ClockCommandResult result, device_config::sync_clock_language(*ctx.state, lang));
    return transport::clock_command_result_to_json(result);
}

CommandOutcome device_config_set(const CommandContext& ctx, DeviceConfigV1 config) {
    VANTREL_TRY(DeviceConfigV1 committed,
                device_config::commit_device_config(*ctx.state, ctx.app, ctx.runtime, std::move(config)));
    // Answers with the committed record and not with the argument, which was moved into the
    // commit.
    return settings::device_config_to_json_string(committed);
}

// {"config", "completion_voice_pending", "completion_voice_error"}.
CommandOutcome device_config_save_with_audio(const CommandContext& ctx, DeviceConfigV1 config, bool retry_voice_sync) {
    VANTREL_TRY(device_config::SavedWithAudio saved,
                device_config::save_device_config_with_audio(*ctx.state, ctx.app, ctx.runtime, std::move(config),
                                                             retry_voice_sync));
    util::OrderedJson answer;
    util::OrderedJson config_json;
    settings::to_json(config_json, saved.config);
    answer["config"] = std::move(config_json);
    answer["completion_voice_pending"] = saved.completion_voice_pending;
    // Null stands for no error, so the page finds the key in each successful answer. A voice
    // problem reported here does not fail the command.
    answer["completion_voice_error"] = saved.completion_voice_error ? util::OrderedJson(*saved.completion_voice_error)
                                                                    : util::OrderedJson(nullptr);
    return util::dump_json(answer);
}

// Shared by both saving commands, so they read the record under the same key and with the same
// parser.
RecordArg<DeviceConfigV1> config_arg() { return {"config", "DeviceConfigV1", settings::device_config_from_value}; }

}  // namespace

void register_device_config(CommandTable& table) {
    // These commands may wait on the clock, so none is registered as immediate.
    constexpr auto async = CommandKind::asynchronous;
    table.add(command("device_config_get", async, device_config_get));
    table.add(command("sync_clock_language", async, sync_clock_language, OptionalArg<std::string>{"lang"}));
    table.add(command("device_config_set", async, device_config_set, config_arg()));
    table.add(command("device_config_save_with_audio", async, device_config_save_with_audio, config_arg(),
                      Arg<bool>{"retryVoiceSync"}));
}

}  // namespace vantrel::app::commands
