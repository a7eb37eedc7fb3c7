/*
 * Turns the text of a voice listing into name and locale entries and picks one of them for a
 * language or a requested name. Parsing keeps the order of the lines, and the searches use that
 * order to settle ties. resolve_say_voice hands over to find_best_voice_for_locale when no
 * installed name matches, first with a language read from the request, then with the caller's. An
 * empty choice means that no entry fitted.
 */
#include "speech_helper/say_voices.hpp"

#include <array>

#include "platform/speech_synthesizer.hpp"
#include "speech_common/speech_locale.hpp"
#include "util/text.hpp"

namespace vantrel::speech_helper {
namespace {

// Slots a language does not use stay empty views. The search has to skip them, since an empty
// prefix would match every locale.
struct VoicePreference {
    std::array<std::string_view, 5> names;
    std::array<std::string_view, 7> prefixes;
};

// Prefixes are in lower case because they are compared with a lowered locale, and both separators
// are listed because "_" and "-" are not treated as equal. The bare "zh" comes last, as it would
// match all the others.
constexpr VoicePreference kZhTw{{"Meijia", "Mei-Jia", "Sin-ji"}, {"zh_tw", "zh-tw", "zh_hk", "zh-hk", "zh_cn", "zh-cn", "zh"}};
constexpr VoicePreference kZhCn{{"Tingting", "Ting-Ting"}, {"zh_cn", "zh-cn", "zh_tw", "zh-tw", "zh"}};
constexpr VoicePreference kOther{{"Samantha", "Alex", "Daniel", "Karen", "Victoria"}, {"en_us", "en-us", "en_gb", "en-gb", "en"}};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// White space of the listing lines: spaces and tabs, not line breaks.
bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return util::trim_unicode(s);
}

}  // namespace

std::vector<SayVoiceEntry> parse_say_voices(std::string_view output) {
    std::vector<SayVoiceEntry> entries;
    for (std::string_view line : util::split_lines(output)) {
        if (line.empty()) continue;
        // Without a "#", find gives npos and the whole line is kept. The trim must come before the
        // search for the last blank: "Mei Jia  zh_TW  # hi" would otherwise be cut after the
        // locale instead of before it.
        line = util::trim_unicode(line.substr(0, line.find('#')));
        std::size_t cut = line.find_last_of(" \t");
        if (cut == std::string_view::npos) continue;
        std::string_view locale = trim_spaces(line.substr(cut + 1));
        std::string_view name = trim_spaces(line.substr(0, cut));
        if (name.empty() || locale.empty()) continue;
        entries.push_back({std::string(name), std::string(locale)});
    }
    return entries;
}

std::vector<SayVoiceEntry> installed_say_voices() {
    auto listed = platform::say_voice_list();
    if (listed.code != 0) return {};
    return parse_say_voices(listed.out);
}

std::optional<std::string> find_best_voice_for_locale(std::string_view locale,
                                                      const std::vector<SayVoiceEntry>& installed) {
    const std::string language = speech_common::normalize_speech_locale(locale);
    const VoicePreference& pref = language == "zh-TW" ? kZhTw : language == "zh-CN" ? kZhCn : kOther;
    // The preference is the outer loop, so it outranks the listing's order: Samantha wins over an
    // Alex that is listed earlier.
    for (std::string_view name : pref.names) {
        if (name.empty()) continue;
        for (const auto& v : installed)
            if (util::equals_ignore_ascii_case(v.name, name)) return v.name;
    }
    // Reached only when no preferred name is installed. An en_US voice beats an en_GB one listed
    // before it, because its prefix is tried first.
    for (std::string_view prefix : pref.prefixes) {
        if (prefix.empty()) continue;
        for (const auto& v : installed)
            if (util::ascii_lower(v.locale).rfind(prefix, 0) == 0) return v.name;
    }
    return std::nullopt;
}

std::optional<std::string> table_say_voice(std::string_view requested) {
    std::string_view request = util::trim_unicode(requested);
    for (const auto& m : platform::say_voice_table())
        if (util::equals_ignore_ascii_case(m.say_name, request)) return std::string(m.say_name);
    return std::nullopt;
}

std::optional<std::string> resolve_say_voice(std::string_view requested, std::string_view language,
                                             const std::vector<SayVoiceEntry>& installed) {
    std::string_view request = util::trim_unicode(requested);
    if (request.empty() || util::equals_ignore_ascii_case(request, "auto"))
        return find_best_voice_for_locale(language, installed);
    // An exact name is tried before the keywords below, so an installed voice is not replaced by a
    // language's preferred one.
    for (const auto& v : installed)
        if (util::equals_ignore_ascii_case(v.name, request)) return v.name;
    const std::string lower = util::ascii_lower(request);
    // Stays the caller's language when the request holds none of the keywords.
    std::string_view derived = language;
    if (contains(lower, "meijia") || contains(lower, "mei-jia") || contains(lower, "zh-tw") || contains(lower, "zh_tw"))
        derived = "zh-TW";
    else if (contains(lower, "tingting") || contains(lower, "ting-ting"))
        derived = "zh-CN";
    else if (contains(lower, "zh-cn") || contains(lower, "zh_cn"))
        derived = "zh-CN";
    else if (contains(lower, "samantha") || contains(lower, "en-us") || contains(lower, "en_us"))
        derived = "en-US";
    // "Tingting" with language "en-US" and only English voices installed: zh-CN finds nothing
    // here, and the next line then picks an English voice.
    if (auto v = find_best_voice_for_locale(derived, installed)) return v;
    return find_best_voice_for_locale(language, installed);
}

}  // namespace vantrel::speech_helper
