#pragma once
// The one speech task the set-up step starts: ask for the recognition
// permission once when it is still undecided.
#include <chrono>
#include <string>

#include "runtime/runtime.hpp"
#include "platform/event_sink.hpp"

namespace vantrel::app {

// The pause before the request, so the window is up when a prompt shows.
inline constexpr std::chrono::milliseconds kSpeechPromptDelay{800};

// Detached: reads the status for `asr_locale`; only when it is exactly
// "not_determined" waits kSpeechPromptDelay, asks, and emits
// "tabberly://speech-status" with the answer. Every failure is dropped.
void speech_status_startup_check(runtime::Runtime& runtime, platform::EventSink app, std::string asr_locale);

}  // namespace vantrel::app
