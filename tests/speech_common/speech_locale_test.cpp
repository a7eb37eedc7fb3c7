/*
 * Checks how a requested locale is reduced to one the speech code supports, and where the fallback
 * comes from when none is requested. The system is passed in as a value holding preferred
 * languages and a recogniser test, so the cases do not depend on the machine. The last test covers
 * the step before that, in which environment values become the list of preferred languages.
 */
#include "speech_common/speech_locale.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/preferred_languages.hpp"

namespace vantrel::speech_common {
namespace {

// The lambda holds its own copy of the set, so the returned system stays valid after the argument
// is gone. Names are compared exactly, including case.
SpeechLocaleSystem system_with(std::vector<std::string> preferred, std::set<std::string> recognizers = {"en-US"}) {
    SpeechLocaleSystem s;
    s.preferred_languages = std::move(preferred);
    s.recognizer_exists = [recognizers](const std::string& locale) { return recognizers.count(locale) > 0; };
    return s;
}

TEST(SpeechLocale, NormalizesGivenLocales) {
    // Chinese is judged by whole parts: "zh-yue-hk" has the part hk and gives zh-TW, but
    // "zh-hantx" does not count as hant and "zhx" is not Chinese. Japanese is stricter, since
    // extra parts after ja-JP lead to en-US. An unsupported language gives en-US, not the
    // preferred language.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"zh_CN.UTF-8", "zh-CN"}, {"zh_TW", "zh-TW"},        {"zh-Hant-HK", "zh-TW"},  {"zh-HK", "zh-TW"},
        {"zh-MO", "zh-TW"},       {"zh-mo-x", "zh-TW"},      {"zh-yue-hk", "zh-TW"},   {"zh-latn-pinyin", "zh-CN"},
        {"zh-hantx", "zh-CN"},    {"zh-Hans", "zh-CN"},      {"zh-SG", "zh-CN"},       {"zh", "zh-CN"},
        {"ZH", "zh-CN"},          {"zh-", "zh-CN"},          {"zh--tw", "zh-TW"},      {"zhx", "en-US"},
        {"EN", "en-US"},          {"en-", "en-US"},          {"en-latn-us", "en-US"},  {"en_US", "en-US"},
        {"ja", "ja-JP"},          {"ja_JP", "ja-JP"},        {"JA-JP", "ja-JP"},       {"ja-JP-u-ca-japanese", "en-US"},
        {"fr-FR", "en-US"},       {"de@euro", "en-US"},      {".", "en-US"},           {"@", "en-US"},
        {"x@euro", "en-US"},      {" \tzh_TW\n", "zh-TW"},   {".zh_TW", "zh-TW"},      {"zh_TW@@x", "zh-TW"},
        {"\u3000ja\u3000", "ja-JP"}, {"ko-KR", "en-US"},
    };
    const auto system = system_with({"fr-FR"});
    for (const auto& c : cases) EXPECT_EQ(normalize_speech_locale(c.input, system), c.expected) << c.input;
}

TEST(SpeechLocale, EnglishRegionOnlyWithARecognizer) {
    EXPECT_EQ(normalize_speech_locale("en_GB", system_with({}, {"en-US", "en-GB"})), "en-GB");
    EXPECT_EQ(normalize_speech_locale("en_GB", system_with({}, {"en-US"})), "en-US");
    // The part after "en" is taken as the region whatever it is: "latn" is upper-cased and looked
    // up as en-LATN, and the "us" behind it is not used.
    EXPECT_EQ(normalize_speech_locale("en-latn-us", system_with({}, {"en-LATN"})), "en-LATN");
    EXPECT_EQ(normalize_speech_locale("en-au.UTF-8@x", system_with({}, {"en-AU"})), "en-AU");
    // No recogniser test at all: nothing exists.
    EXPECT_EQ(normalize_speech_locale("en_GB", SpeechLocaleSystem{{}, {}}), "en-US");
}

TEST(SpeechLocale, MissingBlankOrAutoFollowsThePreferredLanguage) {
    struct Case {
        // The first entry decides: with zh-Hant-TW before en the result is zh-TW. An empty list or
        // a language that is not supported ends at en-US.
        std::vector<std::string> preferred;
        const char* expected;
    } cases[] = {
        {{"zh-Hant-TW", "en"}, "zh-TW"}, {{"zh-Hans-CN"}, "zh-CN"}, {{"en"}, "en-US"},
        {{}, "en-US"},                   {{"ja_JP.UTF-8"}, "ja-JP"}, {{"C.UTF-8"}, "en-US"},
    };
    for (const auto& c : cases) {
        const auto system = system_with(c.preferred);
        for (std::optional<std::string_view> given :
             {std::optional<std::string_view>(), std::optional<std::string_view>(""),
              std::optional<std::string_view>("  \n"), std::optional<std::string_view>("AUTO"),
              std::optional<std::string_view>(" auto ")})
            EXPECT_EQ(normalize_speech_locale(given, system), c.expected)
                << (c.preferred.empty() ? "(none)" : c.preferred.front()) << " / " << given.value_or("(null)");
    }
}

TEST(SpeechLocale, EmptyEnvironmentGivesEnUs) {
    platform::LocaleEnvironment env;
    SpeechLocaleSystem s{platform::preferred_languages_from(env), {}};
    EXPECT_TRUE(s.preferred_languages.empty());
    EXPECT_EQ(normalize_speech_locale(std::nullopt, s), "en-US");
}

TEST(SpeechLocale, PreferredLanguagesFromTheEnvironment) {
    using V = std::vector<std::string>;
    // The first value with something in it wins, in field order. Only the first field is a
    // colon-separated list: "zh_TW:en" gives two entries, while " : " gives none and passes the
    // choice on. Blank values and values that are not UTF-8 are skipped, and encodings are kept as
    // they are.
    struct Case {
        platform::LocaleEnvironment env;
        V expected;
    } cases[] = {
        {{"zh_TW:en", "fr_FR.UTF-8", std::nullopt, "de_DE.UTF-8"}, V{"zh_TW", "en"}},
        {{" : ", "fr_FR.UTF-8", "ja_JP", std::nullopt}, V{"fr_FR.UTF-8"}},
        {{std::nullopt, "", " ", "ja_JP.UTF-8"}, V{"ja_JP.UTF-8"}},
        {{std::nullopt, std::nullopt, "zh_CN.GB2312", "en_US"}, V{"zh_CN.GB2312"}},
        {{"\xff", std::nullopt, std::nullopt, "\xfe"}, V{}},
        {{}, V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::preferred_languages_from(c.env), c.expected);
}

}  // namespace
}  // namespace vantrel::speech_common
