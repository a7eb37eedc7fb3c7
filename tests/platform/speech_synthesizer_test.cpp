/*
 * Pins how espeak-ng voices are presented under macOS `say` names, and how text is spoken through
 * the tool. The listing above feeds the parser, and the parsed voices feed the renderer, so a row
 * the parser drops is missing from the rendered list too. Name lookup, default voices and text
 * capping are checked as plain functions. The later tests start espeak-ng and need it installed,
 * apart from the last, which points the tool path at nothing.
 */
#include "platform/speech_synthesizer.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_home.hpp"

namespace vantrel::platform {
namespace {

// The head of espeak-ng 1.51's `--voices`, with its column overflows.
constexpr std::string_view kListing =
    "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
    " 5  af              --/M      Afrikaans          gmw/af               \n"
    " 5  chr-US-Qaaa-x-west --/M      Cherokee_          iro/chr              \n"
    " 5  cmn             --/M      Chinese_(Mandarin,_latin_as_English) sit/cmn              (zh-cmn 5)(zh 5)\n"
    " 5  de              --/M      German             gmw/de               \n"
    " 2  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
    " 5  yue             --/M      Chinese_(Cantonese) sit/yue              (zh-yue 5)(zh 8)\n"
    " 5  yue             --/M      Chinese_(Cantonese,_latin_as_Jyutping) sit/yue-Latn-jyutping (zh-yue 5)(zh 8)\n"
    "garbage line\n"
    " x  fr              --/M      French             roa/fr\n"
    " 5  ../../etc       --/M      Sneaky             x/y\n"
    " 5  short\n";

// Rows stay in listing order. Five fall out besides the header: the garbage line, the non-numeric
// priority "x", the language "../../etc", the row that stops after its language, and the second
// "yue", since the first row for a language wins.
TEST(SpeechSynthesizer, ParsesTheEspeakVoiceList) {
    auto voices = parse_espeak_voices(kListing);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& v : voices) got.emplace_back(v.language, v.name);
    // Fixed column offsets would fail here: "chr-US-Qaaa-x-west" overruns the Language column and
    // the long Mandarin name runs past the File column.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"af", "Afrikaans"},
        {"chr-US-Qaaa-x-west", "Cherokee_"},
        {"cmn", "Chinese_(Mandarin,_latin_as_English)"},
        {"de", "German"},
        {"en-us", "English_(America)"},
        {"yue", "Chinese_(Cantonese)"},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(parse_espeak_voices("").empty());
}

// A region in the tag is used, so "fr-fr" gives fr_FR and "chr-US-Qaaa-x-west" gives chr_US. A
// bare language gets one from a mapping or, as with "jbo", its own code in capitals.
// "cmn-latn-pinyin" shows that a script part is not taken for a region.
TEST(SpeechSynthesizer, LocalesAlwaysHaveARegion) {
    struct Case {
        const char* language;
        const char* locale;
    } cases[] = {
        {"en-us", "en_US"},     {"de", "de_DE"},        {"ja", "ja_JP"},           {"ko", "ko_KR"},
        {"cmn", "zh_CN"},       {"yue", "zh_HK"},       {"cmn-latn-pinyin", "zh_CN"}, {"es-419", "es_419"},
        {"en-gb-x-rp", "en_GB"}, {"en", "en_GB"},       {"chr-US-Qaaa-x-west", "chr_US"}, {"vi-vn-x-central", "vi_VN"},
        {"fr-fr", "fr_FR"},     {"pt-br", "pt_BR"},     {"jbo", "jbo_JBO"},        {"", "en_US"},
    };
    for (const auto& c : cases) EXPECT_EQ(say_locale_for_espeak_language(c.language), c.locale) << c.language;
}

// The `say` names come first, in their own order, followed by the parsed voices in listing order.
// A `say` name whose language was not parsed is left out, which is why Kyoko is missing here.
// Meijia carries zh_TW although its voice "cmn" maps to zh_CN, so the locale belongs to the name.
TEST(SpeechSynthesizer, RendersTheListingInSayFormat) {
    auto rendered = render_say_voice_listing(parse_espeak_voices(kListing));
    EXPECT_EQ(rendered,
              "Samantha  en_US  # English_(America)\n"
              "Alex  en_US  # English_(America)\n"
              "Victoria  en_US  # English_(America)\n"
              "Tingting  zh_CN  # Chinese_(Mandarin,_latin_as_English)\n"
              "Meijia  zh_TW  # Chinese_(Mandarin,_latin_as_English)\n"
              "Sin-ji  zh_HK  # Chinese_(Cantonese)\n"
              "Anna  de_DE  # German\n"
              "af  af_AF  # Afrikaans\n"
              "chr-US-Qaaa-x-west  chr_US  # Cherokee_\n"
              "cmn  zh_CN  # Chinese_(Mandarin,_latin_as_English)\n"
              "de  de_DE  # German\n"
              "en-us  en_US  # English_(America)\n"
              "yue  zh_HK  # Chinese_(Cantonese)\n");
}

// Known `say` names match in either case. Other names pass through unchanged if their form is
// acceptable, as "en+f3" does; a leading dash, a slash, a space or an empty name gives nullopt.
TEST(SpeechSynthesizer, VoiceNamesToEspeakVoices) {
    struct Case {
        const char* voice;
        std::optional<std::string> espeak;
    } cases[] = {
        {"Samantha", "en-us"}, {"samantha", "en-us"}, {"TINGTING", "cmn"}, {"Meijia", "cmn"}, {"Sin-ji", "yue"},
        {"Kyoko", "ja"},       {"Paulina", "es-419"}, {"en-gb", "en-gb"},  {"en+f3", "en+f3"},
        {"../etc/passwd", std::nullopt}, {"-x", std::nullopt}, {"", std::nullopt}, {"Flo (English)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(espeak_voice_for(c.voice), c.espeak) << c.voice;
    EXPECT_EQ(default_espeak_voice("en-US"), "en-us");
    EXPECT_EQ(default_espeak_voice("zh-CN"), "cmn");
    EXPECT_EQ(default_espeak_voice("zh-TW"), "cmn");
    EXPECT_EQ(default_espeak_voice("ja-JP"), "ja");
    // An unmapped language falls back to the English voice.
    EXPECT_EQ(default_espeak_voice("xx"), "en-us");
}

// The limit counts bytes, and a text of exactly that size is kept whole.
TEST(SpeechSynthesizer, TextIsCutAtACharacterBoundary) {
    EXPECT_EQ(capped_say_text(std::string(kMaxSayTextBytes, 'a')).size(), kMaxSayTextBytes);
    EXPECT_EQ(capped_say_text(std::string(kMaxSayTextBytes + 1, 'a')).size(), kMaxSayTextBytes);
    // "说" is three bytes; one straddling the limit goes whole.
    std::string text(kMaxSayTextBytes - 1, 'a');
    // The text is now two bytes over the limit. A plain cut would leave the first byte of the
    // character, so the result must step back to the limit minus one.
    text += "说";
    EXPECT_EQ(capped_say_text(text), std::string(kMaxSayTextBytes - 1, 'a'));
    std::string fits(kMaxSayTextBytes - 3, 'a');
    fits += "说";
    EXPECT_EQ(capped_say_text(fits), fits);
}

TEST(SpeechSynthesizer, RealEspeakSpeaksATextThatLooksLikeAnOption) {
    testing::TempHome home;
    auto out = home.path() / "dash.wav";
    // The spoken text is itself "-v". If it reached espeak-ng as an option, the run would not
    // speak it.
    auto run = say_to_wav("-v", std::nullopt, 185, out, "en-US");
    EXPECT_EQ(run.code, 0) << run.err;
    // A plain PCM WAV header takes 44 bytes, so a larger file holds samples as well.
    EXPECT_GT(std::filesystem::file_size(out), 44u);
}

TEST(SpeechSynthesizer, RealEspeakRefusesAnUnknownVoice) {
    testing::TempHome home;
    auto out = home.path() / "x.wav";
    // This name has an acceptable form, so the refusal comes from espeak-ng itself, and no output
    // file may remain.
    auto run = say_to_wav("hello", std::string("zz-no-such-voice"), 185, out, "en-US");
    EXPECT_NE(run.code, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    // A name espeak-ng could read as a path is refused before it runs.
    run = say_to_wav("hello", std::string("../../x"), 185, out, "en-US");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "unusable voice name");
}

TEST(SpeechSynthesizer, RealVoiceListHasTheMappedVoices) {
    auto run = say_voice_list();
    ASSERT_EQ(run.code, 0) << run.err;
    // rfind with position 0 is a starts-with test, so the `say` names must lead the list.
    EXPECT_EQ(run.out.rfind("Samantha  en_US  # English_(America)\n", 0), 0u) << run.out.substr(0, 200);
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(run.out.find("\nMeijia  zh_TW  # "), std::string::npos);
    EXPECT_NE(run.out.find("\nja  ja_JP  # Japanese\n"), std::string::npos);
}

TEST(SpeechSynthesizer, MissingToolFailsWithTheSystemText) {
    testing::ScopedTools<SpeechSynthTools> tools({"/nonexistent/espeak-ng"});
    auto list = say_voice_list();
    // A code of -1 marks a tool that could not be started, unlike the 1 for a refused voice name.
    EXPECT_EQ(list.code, -1);
    EXPECT_EQ(list.err, "No such file or directory");
    auto speak = say_to_wav("hi", std::nullopt, 185, "/tmp/unused.wav", "en-US");
    EXPECT_EQ(speak.code, -1);
}

}  // namespace
}  // namespace vantrel::platform
