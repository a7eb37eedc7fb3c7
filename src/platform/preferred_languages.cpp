/*
 * Turns the locale environment into a list of languages: the colon-separated list is split and
 * wins if it yields an entry, otherwise one value from the ordinary locale variables makes up the
 * whole list.
 */
#include "platform/preferred_languages.hpp"

#include "platform/env.hpp"
#include "util/text.hpp"

namespace vantrel::platform {

std::vector<std::string> preferred_languages_from(const LocaleEnvironment& env) {
    std::vector<std::string> out;
    if (env.language && util::is_valid_utf8(*env.language)) {
        std::string_view value = *env.language;
        std::size_t start = 0;
        while (start <= value.size()) {
            // For "zh_TW::en" the pieces start at 0, 6 and 7; the empty middle one is dropped, and
            // the last sets start to 10, past the size of 9, which ends the loop.
            std::size_t end = value.find(':', start);
            if (end == std::string_view::npos) end = value.size();
            std::string_view piece = util::trim_unicode(value.substr(start, end - start));
            if (!piece.empty()) out.emplace_back(piece);
            start = end + 1;
        }
        if (!out.empty()) return out;
    }
    for (const auto* var : {&env.lc_all, &env.lc_messages, &env.lang}) {
        if (!*var || !util::is_valid_utf8(**var)) continue;
        std::string_view v = util::trim_unicode(**var);
        if (v.empty()) continue;
        out.emplace_back(v);
        return out;
    }
    return out;
}

std::vector<std::string> preferred_languages() {
    return preferred_languages_from({env_var("LANGUAGE"), env_var("LC_ALL"), env_var("LC_MESSAGES"), env_var("LANG")});
}

}  // namespace vantrel::platform
