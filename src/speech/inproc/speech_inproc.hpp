#pragma once
// The bodies of the in-process speech module's C functions, as C++ for the
// module's own callers and tests.
#include <chrono>
#include <optional>
#include <string_view>

#include "speech_common/speech_json_result.hpp"

namespace vantrel::speech::inproc {

// The in-process calls answer with the shared speech result; only `ok`,
// `text`, `locale`, `on_device`, `status`, `error` and `detail` are used.
using SpeechInprocResult = speech_common::SpeechJsonResult;

// The longest waits of a call, a setting so tests can shorten them.
struct InprocWaits {
    std::chrono::milliseconds auth_wait{60000};            // for a permission answer
    std::chrono::milliseconds recognition_timeout{30000};  // per recognition attempt
};
InprocWaits inproc_waits();
void set_inproc_waits(InprocWaits waits);

// Server-allowed: on the device first, then the network recogniser.
// Local-only: on the device, never the network.
enum class TranscribeMode { server_allowed, local_only };

SpeechInprocResult speech_status(std::optional<std::string_view> locale);
SpeechInprocResult request_speech_auth(std::optional<std::string_view> locale);
SpeechInprocResult transcribe_core(std::optional<std::string_view> path, std::optional<std::string_view> locale,
                                   TranscribeMode mode);

}  // namespace vantrel::speech::inproc
