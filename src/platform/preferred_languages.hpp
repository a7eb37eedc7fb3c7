#pragma once
// The user's preferred languages, in order: the stand-in for the system's
// preferred-language list that the speech locale rules fall back to.
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

struct LocaleEnvironment {
    std::optional<std::string> language;  // LANGUAGE, GNU's ordered list "zh_TW:en"
    std::optional<std::string> lc_all;
    std::optional<std::string> lc_messages;
    std::optional<std::string> lang;
};

// LANGUAGE's entries when it holds any; otherwise the first of LC_ALL,
// LC_MESSAGES and LANG that is set, valid UTF-8 and not blank; otherwise
// nothing. Entries are trimmed and kept as written ("zh_TW.UTF-8").
std::vector<std::string> preferred_languages_from(const LocaleEnvironment& env);

// The same for this process's environment, read at each call.
std::vector<std::string> preferred_languages();

}  // namespace vantrel::platform
