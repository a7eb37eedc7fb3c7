#pragma once
// The events sent to the web interface: the complete list of names, and the
// one emission rule every emitter uses (compact JSON, UTF-8 unescaped,
// broadcast through the application handle).
#include <array>
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::platform {

inline constexpr std::string_view kEventState = "tabberly://state";
inline constexpr std::string_view kEventVoiceHistory = "tabberly://voice-history";
inline constexpr std::string_view kEventMirror = "tabberly://mirror";
inline constexpr std::string_view kEventRichCardTrigger = "tabberly://rich-card-trigger";
inline constexpr std::string_view kEventVoiceFallback = "tabberly://voice-fallback";
inline constexpr std::string_view kEventSpeechStatus = "tabberly://speech-status";
inline constexpr std::string_view kEventSettings = "tabberly://settings";
inline constexpr std::string_view kEventCharacters = "tabberly://characters";
inline constexpr std::string_view kEventDeviceConfig = "tabberly://device-config";
inline constexpr std::string_view kEventCloudAccount = "tabberly://cloud-account";
inline constexpr std::string_view kEventAssistantDigest = "tabberly://assistant-digest";
inline constexpr std::string_view kEventToolCall = "tabberly://tool-call";
inline constexpr std::string_view kEventPartnerConversationError = "tabberly://partner-conversation-error";

inline constexpr std::array<std::string_view, 13> kAllEvents = {
    kEventState,       kEventVoiceHistory,    kEventMirror,          kEventRichCardTrigger, kEventVoiceFallback,
    kEventSpeechStatus, kEventSettings,       kEventCharacters,      kEventDeviceConfig,    kEventCloudAccount,
    kEventAssistantDigest, kEventToolCall,    kEventPartnerConversationError,
};

// Serialises the payload compactly and sends it; the error is the
// framework's (an invalid name, a failed delivery).
Status emit_json(const EventSink& app, std::string_view event, const util::Json& payload);
Status emit_json(const EventSink& app, std::string_view event, const util::OrderedJson& payload);

}  // namespace vantrel::platform
