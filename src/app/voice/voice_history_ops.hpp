#pragma once
// The history page's changes to one voice clip record: recognise its WAV
// again, or deliver its text (or a corrected one) by hand. Blocking
// (recognition, the inbox file, the paste): run them on the pool. Each
// change follows the voice history's record rule and is announced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "state/voice_history.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::voice {

inline constexpr std::string_view kVoiceRecordDisappeared = "Voice clip record disappeared";

// "Voice clip #<seq> not found".
std::string voice_clip_not_found(std::uint64_t seq);

// The changed record. Errors: not found, the recognition's text, the record
// gone meanwhile. A failed recognition changes nothing.
Result<state::VoiceClipRecord> retranscribe_voice_clip(state::AppState& state, const platform::EventSink& app,
                                                       std::uint64_t seq);

// The delivery message in the UI language. Errors: not found, the empty-text
// message, the inbox's or the paste's failure text.
Result<std::string> resend_voice_to_terminal(state::AppState& state, const platform::EventSink& app,
                                             std::uint64_t seq, const std::optional<std::string>& text_override);

}  // namespace vantrel::app::voice
