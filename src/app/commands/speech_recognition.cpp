#include "app/commands/speech_recognition.hpp"

#include "state/app_state.hpp"
#include "settings/settings_store.hpp"
#include "speech/local_asr.hpp"
#include "speech/speech_status.hpp"

namespace vantrel::app::commands {

CommandOutcome get_speech_status_cmd(const CommandContext& ctx, const CommandArgs&) {
    const std::string locale = settings::settings_snapshot(ctx.state->settings).asr_locale;
    return util::dump_json(speech::speech_status_json(speech::speech_status_for_locale(locale)));
}

CommandOutcome request_speech_permission_cmd(const CommandContext& ctx, const CommandArgs&) {
    const std::string locale = settings::settings_snapshot(ctx.state->settings).asr_locale;
    // On the pool: the wait for the user's answer blocks only this task.
    const speech::SpeechStatus status = speech::request_speech_permission(locale);
    (void)speech::emit_speech_status(ctx.app, status);
    return util::dump_json(speech::speech_status_json(status));
}

CommandOutcome get_local_asr_status(const CommandContext&, const CommandArgs&) {
    return util::dump_json(speech::local_asr_status_json(speech::local_asr_status()));
}

CommandOutcome download_local_asr_model(const CommandContext&, const CommandArgs& args) {
    VANTREL_TRY(std::string model_id, args.get<std::string>("modelId"));
    VANTREL_TRY(util::OrderedJson reply, speech::download_local_asr_model(model_id));
    return util::dump_json(reply);
}

CommandOutcome delete_local_asr_model(const CommandContext&, const CommandArgs& args) {
    VANTREL_TRY(std::string model_id, args.get<std::string>("modelId"));
    VANTREL_TRY_STATUS(speech::delete_local_asr_model(model_id));
    return std::string("true");
}

void register_speech_recognition_commands(CommandTable& table) {
    using K = ArgKind;
    constexpr auto async = CommandKind::asynchronous;
    constexpr auto immediate = CommandKind::immediate;
    table.add({"get_speech_status_cmd", immediate, {}, get_speech_status_cmd});
    table.add({"request_speech_permission_cmd", async, {}, request_speech_permission_cmd});
    table.add({"get_local_asr_status", immediate, {}, get_local_asr_status});
    table.add({"download_local_asr_model", async, {{"modelId", K::text}}, download_local_asr_model});
    table.add({"delete_local_asr_model", immediate, {{"modelId", K::text}}, delete_local_asr_model});
}

}  // namespace vantrel::app::commands
