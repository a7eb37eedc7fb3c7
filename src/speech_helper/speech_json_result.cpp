/*
 * Formats a speech result for output, adding to the caller's buffer without clearing it.
 */
#include "speech_helper/speech_json_result.hpp"

namespace vantrel::speech_helper {

void emit_json(const SpeechJsonResult& result, std::string& out) {
    out += speech_json_result_text(result);
    out += '\n';
}

}  // namespace vantrel::speech_helper
