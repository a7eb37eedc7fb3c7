#pragma once
// The installed voices as the voice listing names them, and the choice of a
// voice for a language or a request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::speech_helper {

struct SayVoiceEntry {
    std::string name;    // may hold spaces
    std::string locale;  // as listed: "en_US"
    bool operator==(const SayVoiceEntry&) const = default;
};

// One entry per listing line "<name> <locale>  # <sample>", in line order:
// the text before "#", trimmed, split at its last space or tab. Lines without
// one, or with an empty name or locale, are skipped.
std::vector<SayVoiceEntry> parse_say_voices(std::string_view output);

// The listed voices; empty when the listing fails.
std::vector<SayVoiceEntry> installed_say_voices();

// The preferred voice for the locale's language (zh-TW, zh-CN, else English):
// first a preferred name (ignoring case), then the first voice whose locale
// begins with one of the language's prefixes. Nothing when neither is there.
std::optional<std::string> find_best_voice_for_locale(std::string_view locale,
                                                      const std::vector<SayVoiceEntry>& installed);

// The table's name of a requested voice that is one of the mapped system
// voices (ignoring case and surrounding space): "samantha" -> "Samantha".
// Nothing for "auto", espeak-ng ids and unknown names.
std::optional<std::string> table_say_voice(std::string_view requested);

// The voice for a request: "auto" or empty picks for `language`; an
// installed name (ignoring case) is used as installed; otherwise a language
// read from the request's name picks, else `language` does.
std::optional<std::string> resolve_say_voice(std::string_view requested, std::string_view language,
                                             const std::vector<SayVoiceEntry>& installed);

}  // namespace vantrel::speech_helper
