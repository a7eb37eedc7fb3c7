#pragma once
// The one JSON form of speech results (pelk-speech's output line and the
// in-process recogniser's answers): compact, members in the order built,
// absent members left out, "/" not escaped, non-ASCII as UTF-8.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace vantrel::speech_common {

// What a result reads when it cannot be written.
inline constexpr std::string_view kJsonEncodeFailed = R"({"ok":false,"error":"json_encode_failed"})";

// The compact text of `object`, or kJsonEncodeFailed when it cannot be written
// as valid UTF-8 JSON (a text member holding invalid UTF-8, say).
std::string speech_json_text(const util::OrderedJson& object);

}  // namespace vantrel::speech_common
