#include "speech_common/tts_language.hpp"

#include <algorithm>
#include <vector>

#include "util/text.hpp"

namespace vantrel::speech_common {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = util::decode_utf8_at(text, i, cp);
        if (n == 0) {
            ++i;  // not a character; skipped
            continue;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::vector<char32_t> sorted_set(std::string_view literal) {
    auto set = code_points(literal);
    std::sort(set.begin(), set.end());
    return set;
}

bool in_set(const std::vector<char32_t>& set, char32_t cp) { return std::binary_search(set.begin(), set.end(), cp); }

// Code points that stay in the character before them (combining marks,
// variation selectors, the kana voicing marks, emoji modifiers), or that join
// the next one to it (zero-width joiner). Enough to tell a lone Han character
// from one carrying a mark, which is all the marker count needs.
bool extends_character(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x3099 || cp == 0x309A || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           cp == 0x200D;
}

}  // namespace

std::string detect_tts_language(std::string_view text, std::optional<std::string_view> hint,
                                const SpeechLocaleSystem& system) {
    static const std::vector<char32_t> traditional = sorted_set(TRADITIONAL_ONLY_MARKERS);
    static const std::vector<char32_t> simplified = sorted_set(SIMPLIFIED_ONLY_MARKERS);

    const auto cps = code_points(text);
    std::size_t trad = 0, simp = 0;
    bool other_script = false, han = false;
    for (std::size_t i = 0; i < cps.size();) {
        // One user-perceived character: a code point and what extends it.
        std::size_t end = i + 1;
        while (end < cps.size() && (extends_character(cps[end]) || cps[end - 1] == 0x200D)) ++end;
        if (end == i + 1) {
            trad += in_set(traditional, cps[i]);
            simp += in_set(simplified, cps[i]);
        }
        for (std::size_t k = i; k < end; ++k) {
            char32_t cp = cps[k];
            if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x1100 && cp <= 0x11FF))
                other_script = true;
            else if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF))
                han = true;
        }
        i = end;
    }
    if (other_script || !han) return "en-US";
    if (simp < trad) return "zh-TW";
    if (simp > trad) return "zh-CN";
    if (hint) {
        std::string_view h = util::trim_unicode(*hint);
        if (!h.empty()) {
            std::string n = normalize_speech_locale(h, system);
            if (n == "zh-TW" || n == "zh-CN") return n;
        }
    }
    return normalize_speech_locale(std::nullopt, system) == "zh-TW" ? "zh-TW" : "zh-CN";
}

std::string detect_tts_language(std::string_view text, std::optional<std::string_view> hint) {
    return detect_tts_language(text, hint, current_speech_locale_system());
}

}  // namespace vantrel::speech_common
