#include "speech_common/speech_json.hpp"

#include "util/text.hpp"

namespace vantrel::speech_common {

std::string speech_json_text(const util::OrderedJson& object) {
    try {
        std::string text = object.dump(-1, ' ', false, util::OrderedJson::error_handler_t::strict);
        if (util::is_valid_utf8(text)) return text;
    } catch (...) {
        // nlohmann refuses invalid UTF-8 in strict mode; the fixed text follows.
    }
    return std::string(kJsonEncodeFailed);
}

}  // namespace vantrel::speech_common
