#include "speech_common/tts_language.hpp"

#include <gtest/gtest.h>

#include <set>

#include "util/text.hpp"

namespace vantrel::speech_common {
namespace {

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = util::decode_utf8_at(s, i, cp);
        EXPECT_GT(n, 0u);
        if (n == 0) break;
        out.push_back(cp);
        i += n;
    }
    return out;
}

TEST(TtsLanguage, MarkerSetsAreDisjointSingleCharacters) {
    auto trad = code_points(TRADITIONAL_ONLY_MARKERS);
    auto simp = code_points(SIMPLIFIED_ONLY_MARKERS);
    std::set<char32_t> t(trad.begin(), trad.end()), s(simp.begin(), simp.end());
    EXPECT_EQ(trad.size(), 129u);
    EXPECT_EQ(t.size(), 129u);
    EXPECT_EQ(simp.size(), 127u);
    EXPECT_EQ(s.size(), 127u);
    for (char32_t c : t) EXPECT_EQ(s.count(c), 0u);
}

TEST(TtsLanguage, DetectsTheSpokenLanguage) {
    SpeechLocaleSystem zh_tw_system{{"zh-Hant-TW"}, {}};
    SpeechLocaleSystem en_system{{"en-US"}, {}};
    struct Case {
        const char* text;
        std::optional<const char*> hint;
        const SpeechLocaleSystem* system;
        const char* expected;
    } cases[] = {
        {"Hello there", std::nullopt, &zh_tw_system, "en-US"},
        {"", std::nullopt, &zh_tw_system, "en-US"},
        {"這是說明", std::nullopt, &en_system, "zh-TW"},        // 這 說 are Traditional
        {"这是说明", std::nullopt, &zh_tw_system, "zh-CN"},     // 这 说 are Simplified
        {"這说", std::nullopt, &en_system, "zh-CN"},            // tie -> system: en-US is not zh-TW
        {"這说", std::nullopt, &zh_tw_system, "zh-TW"},
        {"你好", "zh_TW", &en_system, "zh-TW"},                 // no markers: the hint
        {"你好", "zh-CN", &zh_tw_system, "zh-CN"},
        {"你好", "auto", &zh_tw_system, "zh-TW"},               // "auto" means the system
        {"你好", "auto", &en_system, "zh-CN"},
        {"你好", std::nullopt, &en_system, "zh-CN"},
        {"你好", "ja-JP", &zh_tw_system, "zh-TW"},              // a non-Chinese hint is not used
        {"你好", "  ", &zh_tw_system, "zh-TW"},
        {"日本語のテキスト說", std::nullopt, &en_system, "en-US"},  // kana wins over Han
        {"한국어 說", std::nullopt, &en_system, "en-US"},          // Hangul too
        {"\u3400", std::nullopt, &en_system, "zh-CN"},           // extension A counts as Han
        // A marker carrying a variation selector is not that marker any more.
        {"說\uFE00这", std::nullopt, &zh_tw_system, "zh-CN"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> hint;
        if (c.hint) hint = *c.hint;
        EXPECT_EQ(detect_tts_language(c.text, hint, *c.system), c.expected) << c.text << " / " << c.hint.value_or("-");
    }
}

}  // namespace
}  // namespace vantrel::speech_common
