/*
 * Adapts the assistant's functions to commands: each handler takes decoded arguments, fills in
 * defaults for absent ones, calls into the assistant code and returns JSON text or the error. The
 * handlers keep no state of their own; what they need comes from the context's shared state, read
 * through snapshots of the settings and the character store. A typed message and a resolved
 * confirmation both become an AssistantTurnRequest for the same turn function, while push-to-talk
 * audio has its own entry. All three turns end in `turn_answer`.
 */
#include "app/commands/assistant.hpp"

#include "app/dispatcher.hpp"
#include "assistant/assistant_feed.hpp"
#include "assistant/assistant_turn.hpp"
#include "assistant/local_model.hpp"
#include "assistant/openai_key.hpp"
#include "assistant/realtime_intercom.hpp"
#include "assistant/turn_commands.hpp"
#include "settings/settings_store.hpp"
#include "state/app_state.hpp"

namespace vantrel::app::commands {
namespace {

using OptionalText = std::optional<std::string>;

// The credential store may wait on the user's unlock prompt: these run on
// the pool, never on the main thread.
CommandOutcome has_openai_intercom_key(const CommandContext&) {
    auto has = assistant::load_openai_intercom_key();
    // A failed load is reported as an error, so the page can tell it from an answer about the key.
    if (!has) return std::move(has).error();
    return util::dump_json(util::Json(*has));
}

CommandOutcome save_openai_intercom_key(const CommandContext&, std::string key) {
    // The key is not echoed: success answers JSON null, and only a failure carries text.
    if (auto saved = assistant::save_openai_intercom_key(key); !saved) return std::move(saved).error();
    return json_null();
}

// Opens an OpenAI Realtime connection with the given or the stored key and
// drops it; no event goes out.
CommandOutcome test_openai_intercom_key(const CommandContext&, OptionalText key) {
    if (auto tested = assistant::test_openai_intercom_key(key); !tested) return std::move(tested).error();
    return json_null();
}

// An endpoint or model given by the caller travels beside the stored settings and is not written
// to them here. An absent `test` counts as false.
CommandOutcome get_local_model_status(const CommandContext& ctx, OptionalText endpoint, OptionalText model,
                                      std::optional<bool> test) {
    auto status = assistant::local_model_status(settings::settings_snapshot(ctx.state->settings), endpoint, model,
                                                test.value_or(false));
    return assistant::write_local_model_status(status);
}

CommandOutcome get_assistant_feed_cmd(const CommandContext& ctx) {
    // The two snapshots are taken one after the other, not under a common lock, so the feed can
    // pair settings and characters from slightly different moments.
    const auto settings = settings::settings_snapshot(ctx.state->settings);
    const auto store = settings::character_store_snapshot(ctx.state->characters);
    return util::dump_json(assistant::write_assistant_feed_snapshot(
        assistant::assistant_feed_snapshot(*ctx.state->assistant_feed, settings, store)));
}

// Shared ending of the three turn commands, so they give the page the same reply form and pass
// errors on alike.
CommandOutcome turn_answer(Result<assistant::AssistantTurnReply> reply) {
    if (!reply) return std::move(reply).error();
    return util::dump_json(assistant::write_assistant_turn_reply(*reply));
}

CommandOutcome assistant_send_message_cmd(const CommandContext& ctx, std::string message,
                                          std::optional<bool> speak_reply, std::optional<bool> dispatch_terminal) {
    // `item_id` keeps its default here, as a typed message names no item; only the confirmation
    // command sets it.
    assistant::AssistantTurnRequest request;
    request.message = std::move(message);
    request.speak_reply = speak_reply.value_or(false);
    request.dispatch_terminal = dispatch_terminal.value_or(false);
    return turn_answer(assistant::assistant_turn(ctx.app, *ctx.state, request));
}

// Speech defaults to on here, unlike the typed turn: a call with only `wavBytes` runs with
// speak_reply true and dispatch_terminal false.
CommandOutcome assistant_voice_ptt_turn_cmd(const CommandContext& ctx, Bytes wav, std::optional<bool> speak_reply,
                                            std::optional<bool> dispatch_terminal) {
    return turn_answer(assistant::assistant_voice_ptt_turn(ctx.app, *ctx.state, wav, speak_reply.value_or(true),
                                                           dispatch_terminal.value_or(false)));
}

// Answers a pending question by turning the decision into a message and sending it through the
// ordinary turn, tied to the item when an id is given. The command has no terminal argument, so
// `dispatch_terminal` stays at the request's default.
CommandOutcome assistant_resolve_confirm_cmd(const CommandContext& ctx, OptionalText item_id, std::string decision,
                                             OptionalText follow_up, std::optional<bool> speak_reply) {
    const auto settings = settings::settings_snapshot(ctx.state->settings);
    // Worded for the language in the settings. If no message can be made from the decision, the
    // command ends here and no turn is started.
    auto message = assistant::confirmation_message(settings.language, decision, follow_up);
    if (!message) return std::move(message).error();
    assistant::AssistantTurnRequest request;
    request.message = std::move(*message);
    request.item_id = std::move(item_id);
    request.speak_reply = speak_reply.value_or(false);
    return turn_answer(assistant::assistant_turn(ctx.app, *ctx.state, request));
}

}  // namespace

// The descriptors of each command stand in the order of its handler's parameters after the
// context, so a change to one list needs the same change in the other. The keys are the page's
// spelling: `speakReply` fills `speak_reply`.
void register_assistant(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add(command("has_openai_intercom_key", async, has_openai_intercom_key));
    table.add(command("save_openai_intercom_key", async, save_openai_intercom_key, Arg<std::string>{"key"}));
    table.add(command("test_openai_intercom_key", async, test_openai_intercom_key, OptionalArg<std::string>{"key"}));
    table.add(command("get_local_model_status", async, get_local_model_status, OptionalArg<std::string>{"endpoint"},
                      OptionalArg<std::string>{"model"}, OptionalArg<bool>{"test"}));
    table.add(command("get_assistant_feed_cmd", async, get_assistant_feed_cmd));
    table.add(command("assistant_send_message_cmd", async, assistant_send_message_cmd, Arg<std::string>{"message"},
                      OptionalArg<bool>{"speakReply"}, OptionalArg<bool>{"dispatchTerminal"}));
    table.add(command("assistant_voice_ptt_turn_cmd", async, assistant_voice_ptt_turn_cmd, Arg<Bytes>{"wavBytes"},
                      OptionalArg<bool>{"speakReply"}, OptionalArg<bool>{"dispatchTerminal"}));
    table.add(command("assistant_resolve_confirm_cmd", async, assistant_resolve_confirm_cmd,
                      OptionalArg<std::string>{"itemId"}, Arg<std::string>{"decision"},
                      OptionalArg<std::string>{"followUp"}, OptionalArg<bool>{"speakReply"}));
}

}  // namespace vantrel::app::commands
