/*
 * Answers for speech recognition: permission and status for the configured locale, and the status,
 * download and deletion of local models. The locale is read from the settings at each call, not
 * taken from the caller. The permission request and the download, which can wait long, are
 * asynchronous; the other three commands are immediate.
 */
#include "app/commands/speech_recognition.hpp"

#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "settings/settings_store.hpp"
#include "speech/local_asr.hpp"
#include "speech/speech_status.hpp"

namespace vantrel::app::commands {
namespace {

CommandOutcome get_speech_status_cmd(const CommandContext& ctx) {
    const std::string locale = settings::settings_snapshot(ctx.state->settings).asr_locale;
    return util::dump_json(speech::speech_status_json(speech::speech_status_for_locale(locale)));
}

CommandOutcome request_speech_permission_cmd(const CommandContext& ctx) {
    const std::string locale = settings::settings_snapshot(ctx.state->settings).asr_locale;
    // On the pool: the wait for the user's answer blocks only this task.
    const speech::SpeechStatus status = speech::request_speech_permission(locale);
    (void)speech::emit_speech_status(ctx.app, status);
    // The status just announced is also the answer. A failed announcement is dropped above, so the
    // caller learns the result either way.
    return util::dump_json(speech::speech_status_json(status));
}

CommandOutcome get_local_asr_status(const CommandContext&) {
    return util::dump_json(speech::local_asr_status_json(speech::local_asr_status()));
}

CommandOutcome download_local_asr_model(const CommandContext&, std::string model_id) {
    // A failed download leaves here with its own error; only a success reaches the reply.
    VANTREL_TRY(util::OrderedJson reply, speech::download_local_asr_model(model_id));
    return util::dump_json(reply);
}

CommandOutcome delete_local_asr_model(const CommandContext&, std::string model_id) {
    VANTREL_TRY_STATUS(speech::delete_local_asr_model(model_id));
    // Already JSON text, the literal true, so it needs no dump_json.
    return std::string("true");
}

}  // namespace

void register_speech_recognition(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    constexpr auto immediate = CommandKind::immediate;
    table.add(command("get_speech_status_cmd", immediate, get_speech_status_cmd));
    table.add(command("request_speech_permission_cmd", async, request_speech_permission_cmd));
    table.add(command("get_local_asr_status", immediate, get_local_asr_status));
    table.add(command("download_local_asr_model", async, download_local_asr_model, Arg<std::string>{"modelId"}));
    table.add(command("delete_local_asr_model", immediate, delete_local_asr_model, Arg<std::string>{"modelId"}));
}

}  // namespace vantrel::app::commands
