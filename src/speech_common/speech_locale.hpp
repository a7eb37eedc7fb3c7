#pragma once
// The one speech locale rule of pelk-speech and the in-process recogniser:
// whatever a caller passes (a command-line word, a C string, nothing) becomes
// "zh-TW", "zh-CN", "ja-JP", "en-US" or "en-<REGION>" when a recogniser for
// that English region exists.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::speech_common {

// What the rule asks of the system.
struct SpeechLocaleSystem {
    std::vector<std::string> preferred_languages;  // first one wins
    std::function<bool(const std::string&)> recognizer_exists;  // empty: none exists
};

// This process's preferred languages and the recogniser table in use.
SpeechLocaleSystem current_speech_locale_system();

// No locale, a blank one or "auto" (any case) stands for the first preferred
// language ("en-US" when there is none). Code-set (".UTF-8") and modifier
// ("@euro") suffixes are dropped, "_" reads as "-", case is ignored.
std::string normalize_speech_locale(std::optional<std::string_view> locale, const SpeechLocaleSystem& system);
std::string normalize_speech_locale(std::optional<std::string_view> locale);

}  // namespace vantrel::speech_common
