#pragma once
// What the page's three conversation calls do before their turn: a typed
// message as it is, a push-to-talk recording recognised first, and a
// confirmation button turned into the words the turn reads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/assistant_turn.hpp"
#include "assistant/intercom_speech.hpp"
#include "platform/event_sink.hpp"
#include "speech/transcribe.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

// A WAV header's size: anything shorter is no recording.
inline constexpr std::size_t kPttMinBytes = 44;
inline constexpr std::string_view kPttNoSpeech = "No clear speech recognized in push-to-talk clip";

struct PttTurnOptions {
    AssistantTurnOptions turn{};
    // The on-device recogniser of the "local" service.
    LocalIntercomRecognizer recognize = in_process_local_recognizer();
    // Every other service's recogniser. Today's engines refuse a blank text
    // themselves; a stand-in here reaches the no-speech answer.
    std::function<Result<speech::AsrTranscript>(const settings::DesktopSettings&, const std::filesystem::path&)>
        transcribe = speech::transcribe_audio_file;
};

// Recognises the clip (on the device for the "local" service; otherwise
// through the service's recogniser on a file "ptt_<ms>_<seq>.wav" kept in
// the recordings folder) and runs a turn with the words. No words: an
// answer with ok false and the no-speech error, no turn. Errors: "Recorded
// WAV audio is too short", "Failed creating recordings dir: <why>",
// "Failed writing PTT WAV: <why>", the recogniser's and the turn's texts.
Result<AssistantTurnReply> assistant_voice_ptt_turn(const platform::EventSink& app, state::AppState& state,
                                                    std::span<const std::uint8_t> wav, bool speak_reply,
                                                    bool dispatch_terminal, const PttTurnOptions& options = {});

// The words a confirmation button hands to the turn, in the UI language:
// "stop"/"approve" ("暫緩"/"批准", "停一下"/"批准"), with ", <follow-up>" when
// the trimmed follow-up is not empty. The decision, trimmed and ASCII
// lower-cased, must be one of "no", "deny", "pause", "reject", "cancel"
// (reject) or "approve", "yes", "allow", "ok"; any other word fails with
// "Unknown confirmation decision".
Result<std::string> confirmation_message(std::string_view ui_language, std::string_view decision,
                                         const std::optional<std::string>& follow_up);

}  // namespace vantrel::assistant
