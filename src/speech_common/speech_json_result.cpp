/*
 * Builds the JSON members from the record through its member table, then hands them to the shared
 * writer.
 */
#include "speech_common/speech_json_result.hpp"

#include "speech_common/speech_json.hpp"

namespace vantrel::speech_common {

std::string speech_json_result_text(const SpeechJsonResult& r) {
    return speech_json_text(util::write_members<util::OrderedJson>(r, kSpeechJsonResultMembers));
}

}  // namespace vantrel::speech_common
