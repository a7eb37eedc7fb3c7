#pragma once
// `status` and `transcribe`: the recogniser's permission and a recording
// turned into text.
#include <string>
#include <string_view>
#include <vector>

#include "speech_helper/cli.hpp"
#include "speech_helper/speech_json_result.hpp"

namespace vantrel::speech_helper {

// The status word of an authorisation value.
std::string_view auth_status_name(int status);

SpeechJsonResult run_status(const std::vector<std::string>& args);
SpeechJsonResult run_transcribe(const std::vector<std::string>& args, const HelperEnvironment& env);

// The permission-refused result for `locale` and an authorisation value.
SpeechJsonResult speech_inproc_fallback(const std::string& locale, int status);

}  // namespace vantrel::speech_helper
