#pragma once
// The desktop's side of one partner dialogue exchange: the clock recorded a
// voice clip and waits for a spoken answer. The clip is pulled, recognised
// and answered through the assistant turn; when anything fails while the
// clock still waits, the clock is released and the page is told. Blocking:
// one task on the pool per clip.
#include <cstdint>
#include <string_view>

#include "assistant/assistant_turn.hpp"
#include "assistant/intercom_speech.hpp"
#include "platform/event_sink.hpp"
#include "state/app_state.hpp"

namespace vantrel::assistant {

inline constexpr std::string_view kPartnerConversationErrorEvent = "tabberly://partner-conversation-error";

struct PartnerDialogueOptions {
    AssistantTurnOptions turn{};
    // The on-device recogniser of the "local" service.
    LocalIntercomRecognizer recognize = in_process_local_recognizer();
};

void partner_dialogue_task(const platform::EventSink& app, state::AppState& state, std::uint64_t clip_seq,
                           const PartnerDialogueOptions& options = {});

}  // namespace vantrel::assistant
