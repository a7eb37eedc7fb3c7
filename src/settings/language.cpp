/*
 * Reduces free-form language tags, locale lists and device model spellings to small fixed sets of
 * codes. Tags are first cleaned to lower case with hyphens, and the rules below compare only with
 * that form. The interface rules know English and two kinds of Chinese, while the clock rules add
 * five more languages. Unknown input falls back to a default instead of failing; only
 * require_device_host reports an error. Language codes are returned as views of static text, so
 * they outlive the argument.
 */
#include "settings/language.hpp"

#include <array>

#include "platform/env.hpp"
#include "util/text.hpp"

namespace vantrel::settings {
namespace {

constexpr std::string_view kEn = "en";
constexpr std::string_view kZhCn = "zh-CN";
constexpr std::string_view kZhTw = "zh-TW";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Trim, drop an encoding suffix and a modifier, trim again, "_" -> "-".
std::string clean_tag(std::string_view text) {
    std::string_view t = util::trim_unicode(text);
    // Without a dot, find gives npos and substr keeps the whole text; the "@" step works alike.
    // "zh_TW.UTF-8" comes out as "zh-TW" and "de_DE@euro" as "de-DE".
    t = t.substr(0, t.find('.'));
    t = t.substr(0, t.find('@'));
    t = util::trim_unicode(t);
    std::string out(t);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

std::string_view subtag_rule(std::string_view t) {
    if (!starts_with(t, "zh-")) return kEn;
    return has_traditional_subtag(t) ? kZhTw : kZhCn;
}

// The region straight after "zh" outranks later subtags: "zh-cn-x-hk" is zh-CN here, though
// subtag_rule alone would find "hk" and answer zh-TW.
std::string_view prefix_rule(std::string_view t) {
    if (starts_with(t, "zh-tw-") || starts_with(t, "zh-hk-") || starts_with(t, "zh-mo-")) return kZhTw;
    if (starts_with(t, "zh-cn-") || starts_with(t, "zh-sg-")) return kZhCn;
    return subtag_rule(t);
}

// Expects a cleaned, lower-case, non-empty tag. The length only selects which literals can match.
std::string_view classify_ui_language(std::string_view t) {
    const std::size_t n = t.size();
    if (n == 2) return t == "zh" ? kZhCn : kEn;
    if (n == 1) return kEn;
    if (n == 4) {
        if (t == "auto" || starts_with(t, "en-")) return kEn;
        return subtag_rule(t);
    }
    if (starts_with(t, "en-")) return kEn;
    if (n == 7) {
        if (t == "zh-hant") return kZhTw;
        if (t == "zh-hans") return kZhCn;
        return prefix_rule(t);
    }
    // The script is tested before the region, so "zh-hans-hk" stays zh-CN.
    if (n >= 8) {
        if (starts_with(t, "zh-hant-")) return kZhTw;
        if (starts_with(t, "zh-hans-")) return kZhCn;
        return prefix_rule(t);
    }
    if (n == 5) {
        if (t == "zh-tw" || t == "zh-hk" || t == "zh-mo") return kZhTw;
        if (t == "zh-cn" || t == "zh-sg") return kZhCn;
        return subtag_rule(t);
    }
    if (n == 3) return subtag_rule(t);
    return prefix_rule(t);  // length 6
}

std::string lowered_clean_tag(std::string_view text) { return util::ascii_lower(clean_tag(text)); }

std::string_view trim_chars(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view normalize_ui_language(std::string_view text) {
    std::string t = lowered_clean_tag(text);
    if (t.empty()) return kEn;
    return classify_ui_language(t);
}

// Compares whole pieces between hyphens, so "two" does not count as "tw". The comparison is
// case-sensitive and needs lower-case text.
bool has_traditional_subtag(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('-', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece == "tw" || piece == "hk" || piece == "mo" || piece == "hant") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Splits at commas and newlines, then strips the brackets and quotes of a printed list: lines
// holding (, "en-US", "zh-Hans" and ) give en-US and zh-Hans. Pieces left empty are dropped, and
// the rest are copied because `lossy` is local.
std::vector<std::string> parse_apple_languages_output(std::string_view text) {
    const std::string lossy = util::utf8_lossy(text);
    std::vector<std::string> out;
    std::size_t start = 0;
    // "<=" lets the piece after a final separator be visited; once `end` is the size, `start`
    // passes it and the loop stops.
    while (start <= lossy.size()) {
        std::size_t end = lossy.find_first_of(",\n", start);
        if (end == std::string::npos) end = lossy.size();
        std::string_view piece = std::string_view(lossy).substr(start, end - start);
        piece = util::trim_unicode(piece);
        piece = trim_chars(piece, "\t\r \"'()");
        piece = util::trim_unicode(piece);
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

// Only the first preference counts, even when it is a language that maps to English and a later
// one is Chinese.
std::string_view detect_system_language_from(const platform::LocaleEnvironment& env) {
    auto preferred = platform::preferred_languages_from(env);
    return preferred.empty() ? kEn : normalize_ui_language(preferred.front());
}

// The answer is kept for the life of the process, so a later change of system language is not
// noticed.
std::string_view detect_system_language() {
    // Function-local static: thread-safe once-only initialisation.
    static const std::string_view detected = detect_system_language_from(platform::locale_environment());
    return detected;
}

std::string speech_locale_for_language(std::string_view language) {
    std::string_view ui = normalize_ui_language(language);
    if (ui == kZhTw) return "zh-TW";
    if (ui == kZhCn) return "zh-CN";
    return "en-US";
}

// Japanese is settled here because the interface languages have no code for it. Text starting with
// "zh" goes through the interface rules, so "zh-hk" gives "zh-TW" but "zhx" gives "en-US".
std::string normalize_asr_locale(std::string_view text) {
    std::string t = lowered_clean_tag(text);
    if (t.empty() || t == "auto") return speech_locale_for_language(detect_system_language());
    if (t == "ja" || starts_with(t, "ja-")) return "ja-JP";
    if (starts_with(t, "zh")) return speech_locale_for_language(t);
    return "en-US";
}

// Spellings in the table must be lower case with hyphens, as the text is folded that way before
// the lookup. An unknown or blank model becomes "orb-4".
std::string normalize_device_sku(std::string_view text) {
    std::string t = util::ascii_lower(util::trim_unicode(text));
    for (char& c : t)
        if (c == '_') c = '-';
    struct Alias {
        std::string_view spelling;
        std::string_view id;
    };
    static constexpr std::array<Alias, 14> kAliases{{
        {"orb-4", "orb-4"},
        {"orb-5", "orb-5"}, {"orb5", "orb-5"}, {"bk7258", "orb-5"}, {"voice-base", "orb-5"},
        {"orb-5-bk7258-base", "orb-5"},
        {"orb-8", "orb-8"}, {"orb8", "orb-8"}, {"ir-puck", "orb-8"}, {"ir-rf-puck", "orb-8"},
        {"orb-8-ir-rf-puck", "orb-8"},
        {"lum-1", "lum-1"}, {"lum1", "lum-1"},
        {"lantern-bot", "lantern-bot"},
    }};
    for (const auto& a : kAliases)
        if (a.spelling == t) return std::string(a.id);
    return "orb-4";
}

// Only an absent host is an error; a present one is passed on without looking at its content.
Result<std::string> require_device_host(std::optional<std::string> host) {
    if (!host) return make_error("设备地址缺少有效主机名或 IP");
    return std::move(*host);
}

std::string_view normalize_clock_language(std::string_view text) {
    const std::string t = lowered_clean_tag(text);
    const std::size_t n = t.size();
    if (n <= 1) return kEn;
    if (n == 2) {
        if (t == "zh") return kZhCn;
        for (std::string_view code : {"en", "ja", "ko", "es", "fr", "de"})
            if (t == code) return code;
        return kEn;
    }
    if (t == "auto" || t == "follow-ui") return kEn;
    if (starts_with(t, "en-")) return kEn;
    if (t == "zh-hant" || starts_with(t, "zh-hant-")) return kZhTw;
    if (n == 5) {
        if (t == "zh-tw" || t == "zh-hk" || t == "zh-mo") return kZhTw;
        if (t == "zh-cn" || t == "zh-sg") return kZhCn;
    }
    if (n >= 6 && (starts_with(t, "zh-tw-") || starts_with(t, "zh-hk-") || starts_with(t, "zh-mo-")))
        return kZhTw;
    // Tested before the subtag search below, which would answer zh-TW for "zh-hans-hk".
    if (t == "zh-hans" || starts_with(t, "zh-hans-") || starts_with(t, "zh-cn-") || starts_with(t, "zh-sg-"))
        return kZhCn;
    if (starts_with(t, "zh-")) return has_traditional_subtag(t) ? kZhTw : kZhCn;
    // The region is dropped, so "fr-ca" gives "fr". The hyphen is required: "deu" is not taken for
    // "de" and ends as "en".
    for (std::string_view code : {"ja", "ko", "es", "fr", "de"})
        if (t.size() > 2 && starts_with(t, code) && t[2] == '-') return code;
    return kEn;
}

}  // namespace vantrel::settings
