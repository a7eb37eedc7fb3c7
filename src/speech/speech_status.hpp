#pragma once
// The speech recognition permission as the web interface sees it, read from
// and asked of the in-process module, and its event.
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

struct SpeechStatus {
    bool helper_found = false;     // the module answered
    std::string helper_path;       // the pelk-speech program, or "inproc:Speech.framework"
    std::string auth_status;       // the module's word, "ffi_error" or "parse_error"
    bool authorized = false;
    bool on_device_available = false;
};

inline constexpr std::string_view kInprocHelperPath = "inproc:Speech.framework";

// From a module call's result: its JSON text, or the binding's error text.
SpeechStatus speech_status_from_result(const Result<std::string>& result);

// Quick: the module answers at once, so any thread may call it.
SpeechStatus speech_status_for_locale(std::string_view locale);

// May show the system prompt and wait up to 60 s: the blocking pool only.
SpeechStatus request_speech_auth_blocking(std::string_view locale);

// Blocking like the above; a request that fails as a task gives the plain
// status read instead.
SpeechStatus request_speech_permission(std::string_view locale);

// Members "helper_found", "helper_path", "auth_status", "authorized",
// "on_device_available", in this order.
util::OrderedJson speech_status_json(const SpeechStatus& status);

// "tabberly://speech-status" with speech_status_json as payload.
Status emit_speech_status(const platform::EventSink& app, const SpeechStatus& status);

}  // namespace vantrel::speech
