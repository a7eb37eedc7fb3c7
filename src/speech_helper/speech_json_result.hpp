#pragma once
// pelk-speech's output line: the shared speech result (speech_common) and a
// line feed.
#include <string>

#include "speech_common/speech_json_result.hpp"

namespace vantrel::speech_helper {

using speech_common::SpeechJsonResult;
using speech_common::speech_json_result_text;

// Appends the result's text and a line feed to `out` (the program's standard
// output).
void emit_json(const SpeechJsonResult& result, std::string& out);

}  // namespace vantrel::speech_helper
