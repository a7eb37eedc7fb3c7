#include "speech_helper/speech_json_result.hpp"

#include "speech_common/speech_json.hpp"

namespace vantrel::speech_helper {

std::string speech_json_result_text(const SpeechJsonResult& r) {
    util::OrderedJson j = util::OrderedJson::object();
    j["ok"] = r.ok;
    auto put = [&](const char* key, const auto& member) {
        if (member) j[key] = *member;
    };
    put("text", r.text);
    put("locale", r.locale);
    put("on_device", r.on_device);
    put("path", r.path);
    put("voice", r.voice);
    put("bytes", r.bytes);
    put("status", r.status);
    put("error", r.error);
    put("hint", r.hint);
    put("detail", r.detail);
    put("voices", r.voices);
    return speech_common::speech_json_text(j);
}

void emit_json(const SpeechJsonResult& result, std::string& out) {
    out += speech_json_result_text(result);
    out += '\n';
}

}  // namespace vantrel::speech_helper
