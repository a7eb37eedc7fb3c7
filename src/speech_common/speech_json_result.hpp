#pragma once
// The one result record of speech calls, pelk-speech's sub-commands and the
// in-process recogniser alike, and its one JSON writer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/record_table.hpp"

namespace vantrel::speech_common {

// Members in output order; every one but `ok` is left out when absent.
struct SpeechJsonResult {
    bool ok = false;
    std::optional<std::string> text;
    std::optional<std::string> locale;
    std::optional<bool> on_device;
    std::optional<std::string> path;
    std::optional<std::string> voice;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<std::string> hint;
    std::optional<std::string> detail;
    std::optional<std::vector<std::string>> voices;
};

inline constexpr auto kSpeechJsonResultMembers = util::record_table<SpeechJsonResult>(
    "SpeechJsonResult",
    util::member("ok", &SpeechJsonResult::ok),
    util::member("text", &SpeechJsonResult::text, util::omit_when_absent),
    util::member("locale", &SpeechJsonResult::locale, util::omit_when_absent),
    util::member("on_device", &SpeechJsonResult::on_device, util::omit_when_absent),
    util::member("path", &SpeechJsonResult::path, util::omit_when_absent),
    util::member("voice", &SpeechJsonResult::voice, util::omit_when_absent),
    util::member("bytes", &SpeechJsonResult::bytes, util::omit_when_absent),
    util::member("status", &SpeechJsonResult::status, util::omit_when_absent),
    util::member("error", &SpeechJsonResult::error, util::omit_when_absent),
    util::member("hint", &SpeechJsonResult::hint, util::omit_when_absent),
    util::member("detail", &SpeechJsonResult::detail, util::omit_when_absent),
    util::member("voices", &SpeechJsonResult::voices, util::omit_when_absent));

// The compact JSON text of the result, without a line feed (the fixed
// json_encode_failed object when it cannot be written).
std::string speech_json_result_text(const SpeechJsonResult& result);

}  // namespace vantrel::speech_common
