/*
 * Writes a speech result as JSON text, with the order of the assignments setting the order of the
 * keys.
 */
#include "speech/inproc/speech_inproc_result.hpp"

#include "speech_common/speech_json.hpp"

namespace vantrel::speech::inproc {

std::string speech_inproc_result_text(const SpeechInprocResult& r) {
    util::OrderedJson j = util::OrderedJson::object();
    j["ok"] = r.ok;
    auto put = [&](const char* key, const auto& member) {
        // Tests presence, not value, so on_device = false is still written.
        if (member) j[key] = *member;
    };
    put("text", r.text);
    put("locale", r.locale);
    put("on_device", r.on_device);
    put("status", r.status);
    put("error", r.error);
    put("detail", r.detail);
    return speech_common::speech_json_text(j);
}

}  // namespace vantrel::speech::inproc
