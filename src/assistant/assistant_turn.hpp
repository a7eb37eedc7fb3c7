#pragma once
// One assistant turn: what the user typed or said, answered in the active
// persona's voice. Decisions on a waiting coding agent go to the clock,
// follow-up instructions to the terminal, other words to the brain; both
// sides land in the feed, the page hears of it through the digest event,
// and the answer is spoken on the desktop (WAV for the page) or, for the
// clock's own partner dialogue, on the clock.
//
// Everything here blocks (clock, peers, processes): run it on the pool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/assistant_feed.hpp"
#include "assistant/decision_phrases.hpp"
#include "assistant/local_model.hpp"
#include "lan_realtime/local_brains.hpp"
#include "platform/event_sink.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "state/app_state.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

struct AssistantTurnRequest {
    // Set only by the partner dialogue: the clock's clip this turn answers;
    // the answer then goes to the clock instead of the page.
    std::optional<std::uint64_t> partner_clip_seq;
    std::string message;
    std::optional<std::string> item_id;  // the feed item answered (blank counts as given)
    bool speak_reply = false;
    bool dispatch_terminal = false;
};

std::string_view turn_decision_text(TurnDecision decision);
TurnDecision turn_decision_of(std::string_view text);

inline constexpr auto kTurnIntentMembers = util::record_table<TurnIntent>(
    "TurnIntent",
    util::member("decision", &TurnIntent::decision, util::EnumText<TurnDecision>{turn_decision_text, turn_decision_of}),
    util::member("follow_up_instruction", &TurnIntent::follow_up_instruction));

struct AssistantTurnReply {
    bool ok = true;
    std::string transcript;
    std::string reply;
    std::string source;  // "command", the brain's label or "offline-template"
    TurnIntent intent;
    bool confirmed_on_device = false;
    std::optional<std::string> dispatched_target;
    std::optional<std::string> tts_audio_b64;
    AssistantFeedSnapshot snapshot;
    std::optional<std::string> error;

    bool operator==(const AssistantTurnReply&) const = default;
};

namespace detail {
inline AssistantFeedSnapshot turn_snapshot_base() { return {}; }
}  // namespace detail

inline constexpr auto kAssistantTurnReplyMembers = util::record_table<AssistantTurnReply>(
    "AssistantTurnReply",
    util::member("ok", &AssistantTurnReply::ok),
    util::member("transcript", &AssistantTurnReply::transcript),
    util::member("reply", &AssistantTurnReply::reply),
    util::member("source", &AssistantTurnReply::source),
    util::member("intent", &AssistantTurnReply::intent, util::nested(kTurnIntentMembers)),
    util::member("confirmed_on_device", &AssistantTurnReply::confirmed_on_device),
    util::member("dispatched_target", &AssistantTurnReply::dispatched_target),
    util::member("tts_audio_b64", &AssistantTurnReply::tts_audio_b64),
    util::member("snapshot", &AssistantTurnReply::snapshot, util::nested(kAssistantFeedSnapshotMembers)),
    util::member("error", &AssistantTurnReply::error));

// The declared order, snapshot included.
util::OrderedJson write_assistant_turn_reply(const AssistantTurnReply& reply);

// Limits of the peers a turn may ask; tests shorten them.
struct AssistantTurnOptions {
    LocalModelLimits local_model{};
    lan_realtime::LocalBrainLimits local_brains{};
};

// The largest clip the clock takes as a partner reply.
inline constexpr std::size_t kPartnerReplyMaxBytes = 262144;

// Answer lengths in characters: the feed, what the desktop speaks, what the
// clock speaks, and the context the brain sees.
inline constexpr std::size_t kTurnReplyChars = 160;
inline constexpr std::size_t kDesktopSpeechChars = 180;
inline constexpr std::size_t kClockSpeechChars = 105;
inline constexpr std::size_t kContextChars = 180;
inline constexpr std::size_t kRecentTurnLimit = 6;

// Fails with "Empty message", "The clock stopped listening", "The clock is
// quiet", "The voice reply exceeds the clock's clip limit", "The clock
// rejected the voice reply", or the text of the speech, clip and clock step
// that failed; the feed items and digest already written stay.
Result<AssistantTurnReply> assistant_turn(const platform::EventSink& app, state::AppState& state,
                                          const AssistantTurnRequest& request,
                                          const AssistantTurnOptions& options = {});

// Hands an instruction to the OpenClaw gateway (when it is the local brain
// and answers) or pastes it with Return into the terminal; gives the label
// of what took it. Saves it in the voice inbox first. Errors: "Instruction
// is empty", the injection's text, "Terminal dispatch join error: <what>".
Result<std::string> dispatch_follow_up(const settings::DesktopSettings& settings, std::string_view instruction,
                                       const lan_realtime::LocalBrainLimits& limits = {});

// {"action", "clip_seq", "duration_ms"} to the clock by the settings' route.
// Errors: the MCP text, "The clock rejected the conversation update".
Status send_conversation_update(state::AppState& state, const settings::DesktopSettings& settings,
                                std::string_view action, std::uint64_t clip_seq, std::uint64_t duration_ms);

// The live clock state (not a turn's copy): connected, in partner dialogue,
// on this clip and "WAITING".
bool clock_awaits_partner_reply(state::AppState& state, std::uint64_t clip_seq);

// Playing time of a clock clip in whole milliseconds, rounded up: a 4-byte
// header, then two samples per byte at 16 kHz; 0 below 4 bytes.
std::uint64_t clock_clip_duration_ms(std::size_t clip_bytes);

// The brain's system prompt: persona prompt, role preset line (empty when
// none), device model, the fixed rules and the compact context JSON.
std::string assistant_system_prompt(const settings::CharacterProfile& persona, std::string_view device_sku,
                                    const util::Json& context);

// The context object: the active session's summary, the preferred form of
// address and the recent turns (role, text), oldest first.
util::Json assistant_turn_context(const transport::DeviceState& device, const settings::CharacterStore& store,
                                  const util::Json& recent_turns);

enum class ConfirmationColumn { no_instruction, noted, dispatched };

// The answer after a decision; "{}" in order: nickname, instruction, target.
std::string_view confirmation_reply_template(std::string_view ui_language, TurnDecision decision,
                                             ConfirmationColumn column);
std::string confirmation_reply_text(std::string_view ui_language, TurnDecision decision,
                                    std::string_view nickname, const std::optional<std::string>& instruction,
                                    const std::optional<std::string>& target);

// The answer when no brain answered.
std::string offline_reply_text(std::string_view nickname, std::string_view ui_language);

// Fills each "{}" with the next argument; extra ones stay as they are.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace vantrel::assistant
