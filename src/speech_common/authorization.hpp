#pragma once
// Asking the user for speech recognition permission and waiting a bounded
// time for the answer, which the system may deliver on any thread, late, or
// never.
#include <chrono>
#include <optional>

#include "platform/speech_recognizer.hpp"

namespace vantrel::speech_common {

// The `AuthBox` of one request: the status its callback delivered, under a
// lock. Nothing when no answer came within `wait`. A later answer is
// received and dropped.
std::optional<int> request_authorization_and_wait(const platform::SpeechRecognizerBackend& backend,
                                                  std::chrono::milliseconds wait);

}  // namespace vantrel::speech_common
