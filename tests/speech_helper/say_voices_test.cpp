/*
 * Covers three steps of picking a voice: reading a listing into name and locale pairs, ranking the
 * installed voices for one locale, and turning a requested voice plus a target language into an
 * installed name. The steps work on plain strings and lists, so no speech tool runs here. The last
 * step leans on the ranking: a request that matches no installed name is answered by locale
 * instead.
 */
#include "speech_helper/say_voices.hpp"

#include <gtest/gtest.h>


namespace vantrel::speech_helper {
namespace {

using Voices = std::vector<SayVoiceEntry>;

TEST(SayVoices, ParsesListingLines) {
    const std::string listing =
        "Alex                en_US    # Most people recognize me by my voice.\n"
        "\n"
        "Flo (English (US))  en_US    # Hello! My name is Flo.\n"
        "Meijia\tzh_TW\t# 你好\n"
        "NoLocale\n"
        "   # only a comment\n"
        "Trailing   en_GB   \r\n"
        "Kyoko ja_JP";
    // NoLocale and the comment-only line give no entry. A name keeps its inner spaces and
    // brackets, the \r and blanks after en_GB are cut, and the last line needs no newline.
    Voices expected = {{"Alex", "en_US"}, {"Flo (English (US))", "en_US"}, {"Meijia", "zh_TW"},
                       {"Trailing", "en_GB"}, {"Kyoko", "ja_JP"}};
    EXPECT_EQ(parse_say_voices(listing), expected);
    EXPECT_TRUE(parse_say_voices("").empty());
    EXPECT_TRUE(parse_say_voices("\n\n#\n").empty());
}

TEST(SayVoices, BestVoiceForALocale) {
    // Daniel stands before Samantha, so taking the first English entry would fail the en-US row.
    // Sin-ji is the exact zh_HK voice, yet zh-HK expects Mei-Jia: a preferred name beats a closer
    // locale.
    const Voices mac = {{"Daniel", "en_GB"}, {"Samantha", "en_US"}, {"Mei-Jia", "zh_TW"},
                        {"Sin-ji", "zh_HK"}, {"Tingting", "zh_CN"}};
    struct Case {
        const char* locale;
        Voices installed;
        std::optional<std::string> expected;
    } cases[] = {
        {"en-US", mac, "Samantha"},           // preferred names first, in table order
        {"ja-JP", mac, "Samantha"},           // any other language: the English row
        {"zh-TW", mac, "Mei-Jia"},
        {"zh-HK", mac, "Mei-Jia"},
        {"zh_CN", mac, "Tingting"},
        {"en-US", {{"samantha", "en_US"}}, "samantha"},  // name as installed
        {"en-US", {{"x", "en_GB"}, {"y", "en_US"}}, "y"},  // en_us before en_gb
        {"en-US", {{"x", "fr_FR"}, {"z", "EN_AU"}}, "z"},  // lower-cased locale, prefix "en"
        {"zh-TW", {{"a", "zh_CN"}, {"b", "zh_HK"}}, "b"},
        {"zh-CN", {{"a", "zh_TW"}, {"b", "zh-cn"}}, "b"},
        {"zh-CN", {{"a", "fr_FR"}}, std::nullopt},
        {"en-US", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_best_voice_for_locale(c.locale, c.installed), c.expected) << c.locale;
}

TEST(SayVoices, ResolvesARequest) {
    const Voices installed = {{"Samantha", "en_US"}, {"Alex", "en_US"}, {"Tingting", "zh_CN"},
                              {"Cantonese Voice", "zh_HK"}, {"cmn", "zh_CN"}};
    // Lacks Tingting, so a request for that name must fall back to another zh_CN voice even when
    // the target language is English.
    const Voices no_tingting = {{"Samantha", "en_US"}, {"Some Chinese", "zh_CN"}};
    const Voices french = {{"x", "fr_FR"}};
    const Voices english = {{"x", "en_US"}};
    struct Case {
        const char* request;
        const char* language;
        const Voices* installed;
        std::optional<std::string> expected;
    } cases[] = {
        {"auto", "zh-CN", &installed, "Tingting"},
        {" AUTO ", "en-US", &installed, "Samantha"},
        {"", "en-US", &installed, "Samantha"},
        {"alex", "zh-CN", &installed, "Alex"},                  // installed name wins, as installed
        {"Tingting", "en-US", &no_tingting, "Some Chinese"},     // the request names zh-CN
        {"Meijia", "en-US", &installed, "Cantonese Voice"},      // zh-TW: first zh_tw, zh_hk ... voice
        {"my-zh_CN-voice", "en-US", &installed, "Tingting"},
        {"samantha-compact", "zh-CN", &no_tingting, "Samantha"},
        {"Nobody", "zh-CN", &installed, "Tingting"},             // else the target language
        {"Meijia", "zh-CN", &french, std::nullopt},
        {"Meijia", "en-US", &english, "x"},       // zh-TW finds nothing: target language
    };
    // A request is tried as an installed name, then as a hint at a language, then the target
    // language decides. "Meijia" with a lone French voice fails all of these and gives nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(resolve_say_voice(c.request, c.language, *c.installed), c.expected) << c.request;
}

}  // namespace
}  // namespace vantrel::speech_helper
