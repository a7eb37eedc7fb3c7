/*
 * Checks the functions that turn loose language, locale and device names into the fixed names the
 * program works with. Most tests run a table of inputs through one normalizer and print the input
 * on failure. The later tests cover the sources of the system language: the printed Apple language
 * list, a locale environment passed in as a value, and the environment of the process itself.
 */
#include "settings/language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::settings {
namespace {

// Shared by the normalizer tables below; a test whose input is not a single string declares its
// own struct.
struct Case {
    const char* input;
    const char* expected;
};

TEST(Language, NormalizeUiLanguage) {
    // The result is "en", "zh-CN" or "zh-TW", so "ja-JP" becomes "en". After "zh", the first
    // subtag that names a script or region decides: "zh-hans-tw" is simplified, while "zh-latn-tw"
    // passes over "latn" and is traditional. The primary subtag must be exactly "zh", so "zhabc"
    // is "en". Trimming also removes the ideographic space U+3000.
    const Case cases[] = {
        {"zh_TW.UTF-8", "zh-TW"}, {"zh-Hant", "zh-TW"},    {"zh-Hans-CN", "zh-CN"}, {"zh_HK", "zh-TW"},
        {"zh-SG", "zh-CN"},       {"ZH", "zh-CN"},         {"zh-x-tw", "zh-TW"},    {"zh-hans-tw", "zh-CN"},
        {"zh-cn-hant", "zh-CN"},  {"zh-latn-tw", "zh-TW"}, {"en_US@euro", "en"},    {"ja-JP", "en"},
        {"C", "en"},              {"auto", "en"},          {"AUTO", "en"},          {"", "en"},
        {"zh-", "zh-CN"},         {"  zh_MO  ", "zh-TW"},  {"zh-Hant-TW", "zh-TW"}, {"en-GB", "en"},
        {"en-Hant-TW", "en"},     {"zh-t", "zh-CN"},       {"zh-hk-x", "zh-TW"},    {"zh-tw-", "zh-TW"},
        {"zhabc", "en"},          {"zh-mo.UTF-8@x", "zh-TW"}, {"\u3000zh\u3000", "zh-CN"}, {"fr", "en"},
        {"zh-hanT-x", "zh-TW"},   {"zh-abc", "zh-CN"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_ui_language(c.input), c.expected) << c.input;
}

// Whole subtags are compared, so "hantx" does not match. The primary language is not looked at: a
// bare "mo" is true, and a caller has to check for "zh" itself, as the "en-Hant-TW" row above
// requires.
TEST(Language, HasTraditionalSubtag) {
    EXPECT_TRUE(has_traditional_subtag("zh-hant"));
    EXPECT_TRUE(has_traditional_subtag("zh-yue-hk"));
    EXPECT_TRUE(has_traditional_subtag("mo"));
    EXPECT_FALSE(has_traditional_subtag("zh-TW"));  // the caller lower-cases
    EXPECT_FALSE(has_traditional_subtag("zh-hantx"));
    EXPECT_FALSE(has_traditional_subtag(""));
}

TEST(Language, SpeechLocaleForLanguage) {
    const Case cases[] = {{"zh-Hant-TW", "zh-TW"}, {"fr-FR", "en-US"}, {"zh", "zh-CN"}, {"", "en-US"}};
    for (const auto& c : cases) EXPECT_EQ(speech_locale_for_language(c.input), c.expected) << c.input;
}

// Japanese is kept here, unlike in the UI table, but "jav" shows that the primary subtag must
// match whole.
TEST(Language, NormalizeAsrLocale) {
    const Case cases[] = {
        {"ja_JP.UTF-8", "ja-JP"}, {"JA", "ja-JP"},   {"jav", "en-US"},      {"en-GB", "en-US"},
        {"zh", "zh-CN"},          {"zh-cn", "zh-CN"}, {"zh-hans", "zh-CN"}, {"zh-tw", "zh-TW"},
        {"zh-hk", "zh-TW"},       {"zh-hant-tw", "zh-TW"}, {"zhx", "en-US"}, {"de-DE", "en-US"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_asr_locale(c.input), c.expected) << c.input;
    // The expected value is computed, because it depends on the machine that runs the test. Empty
    // input means "auto" here, whereas speech_locale_for_language turns it into "en-US".
    const std::string detected = speech_locale_for_language(detect_system_language());
    EXPECT_EQ(normalize_asr_locale("auto"), detected);
    EXPECT_EQ(normalize_asr_locale(" AUTO "), detected);
    EXPECT_EQ(normalize_asr_locale(""), detected);
}

// Outer spaces go, letters become lower case and underscores become hyphens before the lookup: "
// ORB_5 " is read as "orb-5". Several aliases share one name, and unknown or empty input gives
// "orb-4". An inner space is not converted, so "orb 5" is unknown.
TEST(Language, NormalizeDeviceSku) {
    const Case cases[] = {
        {" ORB_5 ", "orb-5"}, {"Voice_Base", "orb-5"}, {"bk7258", "orb-5"}, {"orb-5-bk7258-base", "orb-5"},
        {"orb-4", "orb-4"},   {"model-x", "orb-4"},    {"IR-RF-PUCK", "orb-8"}, {"ir_puck", "orb-8"},
        {"orb8", "orb-8"},    {"orb-8-ir-rf-puck", "orb-8"}, {"LUM1", "lum-1"}, {"lum-1", "lum-1"},
        {"Lantern_Bot", "lantern-bot"}, {"", "orb-4"}, {"orb 5", "orb-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_device_sku(c.input), c.expected) << c.input;
}

TEST(Language, RequireDeviceHost) {
    auto ok = require_device_host(std::string("192.168.1.20"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "192.168.1.20");
    auto missing = require_device_host(std::nullopt);
    // The error may be read only after a failure, hence the assert.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "设备地址缺少有效主机名或 IP");
}

TEST(Language, NormalizeClockLanguage) {
    // The clock keeps more languages than the UI: "ja-JP" is "ja" here but "en" there, and "pt"
    // still falls back to "en". A subtag that settles nothing leaves Chinese simplified, so
    // "zh-yue" is "zh-CN" while "zh-yue-HK" is "zh-TW".
    const Case cases[] = {
        {"zh_TW.UTF-8", "zh-TW"}, {"zh-Hans-CN", "zh-CN"}, {"zh-Hant-HK", "zh-TW"}, {"zh-HK", "zh-TW"},
        {"zh-SG", "zh-CN"},       {"zh", "zh-CN"},         {"zh-yue-HK", "zh-TW"},  {"zh-yue", "zh-CN"},
        {"de_DE@euro", "de"},     {"ja-JP", "ja"},         {"pt-BR", "en"},         {"auto", "en"},
        {"", "en"},               {"x", "en"},             {"KO", "ko"},            {"es", "es"},
        {"fr-CA", "fr"},          {"follow-ui", "en"},     {"en-US", "en"},         {"zh-hant", "zh-TW"},
        {"zh-hans", "zh-CN"},     {"zh-cn-hant", "zh-CN"}, {"zh-mo-x", "zh-TW"},    {"pt", "en"},
        {"jap", "en"},            {"zh-", "zh-CN"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_clock_language(c.input), c.expected) << c.input;
}

TEST(Language, ParseAppleLanguagesOutput) {
    // Entries may be quoted or bare, and their order is kept because it is the order of
    // preference.
    const std::string fixture = "(\n    \"zh-Hant-TW\",\n    \"en-US\",\n    ja\n)\n";
    EXPECT_EQ(parse_apple_languages_output(fixture), (std::vector<std::string>{"zh-Hant-TW", "en-US", "ja"}));
    EXPECT_TRUE(parse_apple_languages_output("").empty());
    EXPECT_TRUE(parse_apple_languages_output("(\n)\n").empty());
    EXPECT_EQ(parse_apple_languages_output("'en-GB',\r\n\t\"fr\""), (std::vector<std::string>{"en-GB", "fr"}));
}

TEST(Language, DetectSystemLanguageFromTheLocaleEnvironment) {
    struct DetectCase {
        platform::LocaleEnvironment in;
        const char* expected;
    };
    // The four values are tried in order, and the first usable one decides. Unset, blank and
    // non-Unicode values are passed over. An unsupported language is not: "::fr: " skips its empty
    // entries, stops at "fr" and gives "en", although the next value is Chinese.
    const DetectCase cases[] = {
        {{"zh-Hant-TW:en-US", {}, {}, {}}, "zh-TW"},
        {{"::fr: ", "zh_CN.UTF-8", {}, {}}, "en"},
        {{std::nullopt, std::nullopt, std::nullopt, "zh_CN.UTF-8"}, "zh-CN"},
        {{"", "  ", "", "zh_CN.UTF-8"}, "zh-CN"},
        {{std::nullopt, "zh_TW.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, "zh-TW"},
        {{std::nullopt, std::nullopt, "zh_HK", std::nullopt}, "zh-TW"},
        {{std::nullopt, std::string("\xff\xfe"), std::nullopt, "zh_CN"}, "zh-CN"},  // not Unicode: unset
        {{std::string("zh_TW\xff"), std::nullopt, std::nullopt, "zh_CN"}, "zh-CN"},
        {{"en-US", "zh_CN.UTF-8", {}, {}}, "en"},
        {{}, "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_system_language_from(c.in), c.expected);
}

TEST(Language, DetectSystemLanguageFromTheProcessEnvironment) {
    ::setenv("LANGUAGE", "zh_TW:en", 1);
    ::setenv("LC_ALL", "", 1);
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(detect_system_language_from(platform::locale_environment()), "zh-TW");
    ::unsetenv("LANGUAGE");
    // With LANGUAGE gone, the empty LC_ALL and the unset LC_MESSAGES are passed over and LANG
    // decides.
    EXPECT_EQ(detect_system_language_from(platform::locale_environment()), "zh-CN");
}

TEST(Language, DetectSystemLanguageIsStable) {
    auto first = detect_system_language();
    EXPECT_TRUE(first == "en" || first == "zh-CN" || first == "zh-TW");
    // Compares addresses, not text: repeated calls must return a view of the same storage.
    EXPECT_EQ(detect_system_language().data(), first.data());
}

}  // namespace
}  // namespace vantrel::settings
