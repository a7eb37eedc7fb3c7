/*
 * Reduces any locale spelling to one of a few recogniser locales. The source is chosen first, from
 * the argument or the system's languages, then stripped of suffixes and brought to lower case with
 * "-" separators. The mapping compares against lower-case literals, so it relies on that cleaning
 * having been done.
 */
#include "speech_common/speech_locale.hpp"

#include "platform/preferred_languages.hpp"
#include "platform/speech_recognizer.hpp"
#include "util/text.hpp"

namespace vantrel::speech_common {
namespace {

// Empty pieces are dropped, so "zh--hk" gives "zh" and "hk". The pieces are views into `text`,
// which must outlive them.
std::vector<std::string_view> split_nonempty(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "zh-hk" or anything beginning "zh-hk-".
bool is_or_under(std::string_view tag, std::string_view base) {
    // The "-" test keeps a longer subtag from matching by its first letters: "zh-twx" is not under
    // "zh-tw".
    return tag == base || (starts_with(tag, base) && tag.size() > base.size() && tag[base.size()] == '-');
}

std::string map_tag(const std::string& tag, const SpeechLocaleSystem& system) {
    if (tag.empty()) return "en-US";
    if (is_or_under(tag, "zh-hant") || is_or_under(tag, "zh-tw") || is_or_under(tag, "zh-hk") ||
        is_or_under(tag, "zh-mo"))
        return "zh-TW";
    if (is_or_under(tag, "zh-hans") || is_or_under(tag, "zh-cn") || is_or_under(tag, "zh-sg") || tag == "zh")
        return "zh-CN";
    // The tests above only see the subtag right after "zh". This one looks at every piece, so
    // "zh-yue-hk" gives "zh-TW" and "zh-yue" gives "zh-CN".
    if (starts_with(tag, "zh-")) {
        for (std::string_view piece : split_nonempty(tag, '-'))
            if (piece == "hant" || piece == "tw" || piece == "hk" || piece == "mo") return "zh-TW";
        return "zh-CN";
    }
    if (tag == "en") return "en-US";
    if (starts_with(tag, "en-")) {
        auto pieces = split_nonempty(tag, '-');
        if (pieces.size() >= 2) {
            // Only the second piece counts, put back in upper case for the lookup: "en-gb" asks
            // for "en-GB" and falls back to "en-US" when there is no such recogniser.
            std::string candidate = "en-";
            for (char c : pieces[1]) candidate += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            // Calling an empty std::function throws, hence the test before the call.
            if (system.recognizer_exists && system.recognizer_exists(candidate)) return candidate;
        }
        return "en-US";
    }
    if (tag == "ja" || tag == "ja-jp") return "ja-JP";
    return "en-US";
}

}  // namespace

SpeechLocaleSystem current_speech_locale_system() {
    SpeechLocaleSystem s;
    s.preferred_languages = platform::preferred_languages();
    s.recognizer_exists = [](const std::string& locale) {
        return platform::speech_recognizer_backend().recognizer_exists(locale.c_str());
    };
    return s;
}

std::string normalize_speech_locale(std::optional<std::string_view> locale, const SpeechLocaleSystem& system) {
    std::string source;
    std::string_view given = locale ? util::trim_unicode(*locale) : std::string_view();
    if (!given.empty() && util::ascii_lower(given) != "auto") {
        source = given;
    } else {
        source = system.preferred_languages.empty() ? "en-US" : system.preferred_languages.front();
    }
    // The piece is a view into `source`, so it is copied to a string of its own before `source` is
    // overwritten. For "zh_HK.UTF-8" this leaves "zh_HK", which becomes "zh-hk" below and maps to
    // "zh-TW".
    if (auto pieces = split_nonempty(source, '.'); !pieces.empty()) source = std::string(pieces.front());
    auto at_pieces = split_nonempty(source, '@');
    // A source made only of "@" has no pieces; the empty tag then maps to "en-US".
    std::string tag = at_pieces.empty() ? std::string() : std::string(at_pieces.front());
    tag = util::ascii_lower(util::trim_unicode(tag));
    for (char& c : tag)
        if (c == '_') c = '-';
    return map_tag(tag, system);
}

std::string normalize_speech_locale(std::optional<std::string_view> locale) {
    return normalize_speech_locale(locale, current_speech_locale_system());
}

}  // namespace vantrel::speech_common
