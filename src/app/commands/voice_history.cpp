/*
 * Serves the voice history: the stored list, a fresh transcription of one clip, and sending one to
 * the terminal again. The list is rendered from a snapshot of the shared state. The other two pick
 * a clip by its seq and leave the work to the voice layer, whose error they return unchanged.
 */
#include "app/commands/voice_history.hpp"

#include "app/dispatcher.hpp"
#include "app/voice/voice_history_ops.hpp"
#include "state/app_state.hpp"
#include "state/voice_history.hpp"

namespace vantrel::app::commands {
namespace {

// The whole list, newest first, as a JSON array.
CommandOutcome get_voice_history(const CommandContext& ctx) {
    return state::voice_history_to_json(ctx.state->voice_history.snapshot());
}

CommandOutcome retranscribe_voice_clip(const CommandContext& ctx, std::uint64_t seq) {
    auto record = voice::retranscribe_voice_clip(*ctx.state, ctx.app, seq);
    // The result is moved so that its error is taken out instead of copied; record must not be
    // read afterwards.
    if (!record) return std::move(record).error();
    return util::dump_json(state::voice_clip_record_to_json(*record));
}

CommandOutcome resend_voice_to_terminal(const CommandContext& ctx, std::uint64_t seq,
                                        std::optional<std::string> text_override) {
    // text_override stays optional, which keeps an override left out distinct from an empty one.
    auto message = voice::resend_voice_to_terminal(*ctx.state, ctx.app, seq, text_override);
    if (!message) return std::move(message).error();
    return util::dump_json(util::Json(*message));
}

}  // namespace

void register_voice_history(CommandTable& table) {
    table.add(command("get_voice_history", CommandKind::immediate, get_voice_history));
    table.add(command("retranscribe_voice_clip", CommandKind::asynchronous, retranscribe_voice_clip,
                      Arg<std::uint64_t>{"seq"}));
    table.add(command("resend_voice_to_terminal", CommandKind::asynchronous, resend_voice_to_terminal,
                      Arg<std::uint64_t>{"seq"}, OptionalArg<std::string>{"textOverride"}));
}

}  // namespace vantrel::app::commands
