// The clock's lines, the 32 built-in clips, the silence trim and the two
// syntheses that follow the clock's audio configuration.
#include "speech/voice_lines.hpp"

#include <gtest/gtest.h>

#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "speech/tts_helper.hpp"
#include "support/synthesis_fixture.hpp"

namespace vantrel::speech {
namespace {

using testing::ScopedEnv;
using testing::SynthesisHome;

TEST(BuiltinVoiceClips, AllThirtyTwoLengths) {
    // The clip sizes in bytes, one column for each voice. Replacing a clip means changing its
    // number here, and the numbers repeated in the lookup and rendering tests below.
    struct Row {
        const char* language;
        std::size_t warm, deep, bright, clear;
    } rows[] = {
        {"en", 27550, 28263, 27886, 26508}, {"de", 32397, 24796, 27169, 25785},
        {"fr", 30630, 29724, 27428, 27450}, {"es", 28170, 27447, 27769, 24768},
        {"ko", 30112, 30855, 28909, 29681}, {"ja", 29023, 26313, 27889, 24728},
        {"zh-TW", 25324, 21646, 28391, 20665}, {"zh-CN", 21387, 24197, 22046, 19376},
    };
    for (const auto& r : rows) {
        const std::pair<const char*, std::size_t> voices[] = {{"builtin:warm_female", r.warm},
                                                              {"builtin:deep_male", r.deep},
                                                              {"builtin:bright_female", r.bright},
                                                              {"builtin:clear_male", r.clear}};
        for (const auto& [voice, bytes] : voices) {
            const auto clip = builtin_voice_clip(r.language, voice);
            // Stops the test on a wrong size, so the four bytes read next are known to exist.
            ASSERT_EQ(clip.size(), bytes) << r.language << " " << voice;
            // The OR is zero only if all four leading bytes are zero. They are a header and carry
            // no samples.
            EXPECT_EQ(clip[0] | clip[1] | clip[2] | clip[3], 0) << r.language << " " << voice;
            auto samples = media::decode_ima_adpcm(clip);
            ASSERT_TRUE(samples);
            // Each byte after the header holds two samples of four bits. The 27550 bytes of the
            // English warm clip give 2 * 27546 = 55092 samples, about 3.4 s at 16000 Hz.
            EXPECT_EQ(samples->size(), 2 * (bytes - 4));
            // Between 2.4 and 4.1 s, with speech in it.
            EXPECT_GE(samples->size(), 2.4 * 16000);
            EXPECT_LE(samples->size(), 4.1 * 16000);
            // Compares by size without sign, so a negative peak counts too. std::abs works on int
            // here, which keeps -32768 from overflowing.
            const auto peak = std::max_element(samples->begin(), samples->end(),
                                               [](auto a, auto b) { return std::abs(a) < std::abs(b); });
            EXPECT_GT(std::abs(*peak), 2000) << r.language << " " << voice;
        }
    }
}

// Underscores, script tags, letter case, a hyphen in the voice and a missing "builtin:" prefix all
// lead to the same clip. An unknown language falls back to English and an unknown voice to the
// warm one, each on its own.
TEST(BuiltinVoiceClips, Lookup) {
    EXPECT_EQ(builtin_voice_clip("zh_TW", "deep_male").size(), 21646u);
    EXPECT_EQ(builtin_voice_clip("zh-Hant", "DEEP-MALE").size(), 21646u);
    EXPECT_EQ(builtin_voice_clip("it", "builtin:clear_male").size(), 26508u);  // Italian speaks English
    EXPECT_EQ(builtin_voice_clip("ko", "nobody").size(), 30112u);              // unknown id: warm
    EXPECT_EQ(builtin_voice_clip("", "").size(), 27550u);
}

// zh_HK takes the Traditional Chinese line, and pt-BR, which has no line of its own, the English
// one. The phrase test ignores blanks at both ends but not case: the English line with a small "t"
// does not match. Blank text counts as a match.
TEST(CompletionLines, TableAndPhraseTest) {
    EXPECT_EQ(completion_line_for_language("ja").voice, "Kyoko");
    EXPECT_EQ(completion_line_for_language("zh_HK").line, "程式塵埃落定，靜候你的下一束靈感。");
    EXPECT_EQ(completion_line_for_language("pt-BR").line,
              "The build settles cleanly; your craft is ready for the next spark.");
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"", true},
        {" \n\t", true},
        {"  Alles ist sauber vollendet und bereit für deinen nächsten Funken.  ", true},
        {"빌드가 고요히 마무리되었습니다. 다음 영감을 기다릴게요.", true},
        {"the build settles cleanly; your craft is ready for the next spark.", false},
        {"Something else.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_completion_phrase(c.text), c.want) << c.text;
}

TEST(TrimPcm16Silence, Table) {
    // All quiet: the first 1600 samples.
    const media::Pcm16 quiet(10000, 50);
    EXPECT_EQ(trim_pcm16_silence(quiet, std::nullopt), media::Pcm16(1600, 50));
    // Seven quiet samples are all kept, and gain a zero to an even count.
    auto odd = trim_pcm16_silence(media::Pcm16(7, -90), std::nullopt);
    ASSERT_EQ(odd.size(), 8u);
    EXPECT_EQ(odd[6], -90);
    EXPECT_EQ(odd[7], 0);
    // Empty input stays empty and gets no padding.
    EXPECT_TRUE(trim_pcm16_silence({}, 1004).empty());

    // A loud burst in the middle keeps 960 quiet samples on each side.
    media::Pcm16 burst(10000, 10);
    // Even positions get -32768, whose positive counterpart does not fit in 16 bits, so the level
    // test must cope with it. The burst runs from 4000, which is even, to 4999, which is odd;
    // hence -32768 comes first and 9000 last in the checks below.
    for (std::size_t i = 4000; i < 5000; ++i) burst[i] = static_cast<std::int16_t>(i % 2 ? 9000 : -32768);
    auto kept = trim_pcm16_silence(burst, std::nullopt);
    // The margin of 960 samples is 60 ms at 16000 Hz.
    ASSERT_EQ(kept.size(), 960u + 1000u + 960u);
    EXPECT_EQ(kept[959], 10);
    EXPECT_EQ(kept[960], -32768);
    EXPECT_EQ(kept[1959], 9000);
    EXPECT_EQ(kept[1960], 10);

    // Near the ends the margin stops at the edges; an odd count gains a zero.
    media::Pcm16 edge(101, 0);
    edge[0] = 500;
    // The first and last samples are both loud, so nothing is trimmed and all 101 stay before the
    // padding.
    edge[100] = -91;
    kept = trim_pcm16_silence(edge, std::nullopt);
    ASSERT_EQ(kept.size(), 102u);
    EXPECT_EQ(kept.back(), 0);

    // A budget of 1004 bytes holds 2000 samples, the last 320 faded to zero.
    const media::Pcm16 loud(5001, 20000);
    // Four of the 1004 bytes are the header, and the other 1000 hold two samples each.
    kept = trim_pcm16_silence(loud, 1004);
    ASSERT_EQ(kept.size(), 2000u);
    // The last sample before the fade, which starts at 2000 - 320 = 1680. Step k of the fade
    // scales by 1 - k/320, so the last step, k = 320, gives exactly zero.
    EXPECT_EQ(kept[1679], 20000);
    EXPECT_EQ(kept[1680], 19938);  // 20000 * (1 - 1/320) = 19937.5, half away from zero
    EXPECT_EQ(kept[1999], 0);
    // Under the budget nothing is cut.
    EXPECT_EQ(trim_pcm16_silence(media::Pcm16(2000, 20000), 1004).size(), 2000u);
}

TEST(RenderCompletionVoice, BuiltinClipUnchanged) {
    // An empty text stands for the language's own line, which is what the returned text shows.
    auto r = render_completion_voice_blocking("ja", "", "builtin:clear_male", kCustomVoiceBudgetBytes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->language, "ja");
    EXPECT_EQ(r->voice, "builtin:clear_male");
    EXPECT_EQ(r->text, "ビルドが静かに整いました。次のひらめきをどうぞ。");
    EXPECT_EQ(r->adpcm.size(), 24728u);
    const auto clip = builtin_voice_clip("ja", "clear_male");
    // Given both end points, std::equal compares the lengths as well, so a clip with extra bytes
    // at the end would fail.
    EXPECT_TRUE(std::equal(r->adpcm.begin(), r->adpcm.end(), clip.begin(), clip.end()));
    // 49448 / 16 is 3090.5, and the half millisecond is dropped.
    EXPECT_EQ(r->duration_ms, 3090u);  // 49448 / 16
    auto wav = media::parse_wav(r->wav);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size(), 49448u);

    // A completion line of another language still takes this language's clip.
    r = render_completion_voice_blocking("de", "  代码尘埃落定，静候你的下一束灵感。 ", "auto", kCustomVoiceBudgetBytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->adpcm.size(), 32397u);
    EXPECT_EQ(r->voice, "builtin:warm_female");
}

TEST(RenderCompletionVoice, OtherTextIsSpokenAndFitsTheBudget) {
    SynthesisHome home;
    // This text is no completion line, so the stored clip does not fit it. The built-in id is
    // turned into a system voice and the text is synthesized.
    auto r = render_completion_voice_blocking("ja", "テストが終わりました", "builtin:clear_male", kCustomVoiceBudgetBytes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->voice, "Kyoko");  // no Reed voice for Japanese here
    EXPECT_EQ(r->text, "テストが終わりました");
    EXPECT_LE(r->adpcm.size(), kCustomVoiceBudgetBytes);
    // More than the four header bytes, so there is sound in it.
    EXPECT_GT(r->adpcm.size(), 4u);
    EXPECT_EQ(r->duration_ms, (r->adpcm.size() - 4) * 2 / 16);

    // A long text is fitted: faster speech, then a cut with a fade.
    std::string words;
    // Thirty times 16 characters is 480, well past the 256 bytes the returned text may have.
    for (int i = 0; i < 30; ++i) words += "settles cleanly ";
    r = render_completion_voice_blocking("en", words, "Samantha", kCustomVoiceBudgetBytes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->voice, "Samantha");
    EXPECT_LE(r->adpcm.size(), kCustomVoiceBudgetBytes);
    // Together with the upper bound this shows that the cut uses the budget up to the last byte or
    // the one before it.
    EXPECT_GE(r->adpcm.size(), kCustomVoiceBudgetBytes - 1);
    EXPECT_LE(r->text.size(), 256u);

    // A system voice with no text speaks the language's line.
    r = render_completion_voice_blocking("fr", " ", "Thomas", kLocalTalkBudgetBytes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "L'ouvrage s'achève avec élégance ; votre prochaine étincelle peut naître.");
    EXPECT_TRUE(home.temp_empties());
}

// The settings objects are shared by all steps, so a value set once stays until it is set again.
// The order of the steps matters.
TEST(SynthesizeCompletionVoice, LocalVoices) {
    SynthesisHome home;
    settings::DesktopSettings s;
    s.language = "en";
    settings::DeviceConfigV1 d;
    d.audio.sound_mode = settings::SoundMode::human;
    d.audio.voice_engine = settings::VoiceEngine::system;
    // Trimmed and compared without case, this means "auto". The voice then follows the text, which
    // is Simplified Chinese.
    d.audio.system_voice_name = " AUTO ";
    auto r = synthesize_completion_voice("他说这个好", s, d, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "macos:Tingting");
    auto wav = media::parse_wav(r->wav);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 16000u);

    // English text in a German clock: the German line's voice.
    d.audio.system_voice_name = "";
    d.audio.voice_lang = "de";
    r = synthesize_completion_voice("Hello", s, d, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "macos:Anna");
    // The override wins over the clock's language.
    r = synthesize_completion_voice("Hello", s, d, std::string_view(" es "));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->engine, "macos:Paulina");
    // A built-in id becomes a system voice; an unknown name still speaks.
    d.audio.system_voice_name = "builtin:deep_male";
    r = synthesize_completion_voice("Hello", s, d, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->engine, "macos:Samantha");
    d.audio.system_voice_name = "Nobody Here";
    r = synthesize_completion_voice("Hello", s, d, std::nullopt);
    ASSERT_TRUE(r);
    // The label names the voice that spoke, not the name that was asked for.
    EXPECT_EQ(r->engine, "macos:system-default");

    // Blank text is an error here, unlike in render_completion_voice_blocking, which puts the
    // language's line in its place.
    r = synthesize_completion_voice("   ", s, d, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TTS text is empty");
    EXPECT_TRUE(home.temp_empties());
}

TEST(SynthesizeCompletionVoice, CloudVoices) {
    SynthesisHome home;
    sim::CloudSim cloud;
    sim::CloudTtsBehaviour b;
    b.token = "tok";
    b.audio = sim::sim_wav_pcm16(22050, 1, sim::sim_tone(22050, 1, 0.2));
    b.content_type = "audio/wav";
    b.credits_header = "7";
    sim::serve_cloud_tts(cloud, b);
    settings::DesktopSettings s;
    s.cloud_base_url = cloud.base_url();
    s.cloud_api_token = "tok";
    // The desktop asks for the local voice; the request below still goes to the cloud because the
    // clock's audio settings decide.
    s.tts_mode = settings::TtsMode::macos;
    settings::DeviceConfigV1 d;
    d.audio.sound_mode = settings::detail::sound_mode_member_of("vc");  // cloned: the cloud, whatever the engine says
    d.audio.voice_engine = settings::VoiceEngine::system;
    d.audio.tts_voice_id = " voice-42 ";
    d.audio.tts_provider_id = " clone ";
    d.audio.voice_lang = "follow_ui";
    auto r = synthesize_completion_voice("Done", s, d, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "vantrel_cloud:voice-42 (en-US)");
    EXPECT_EQ(r->credits_remaining, 7);
    // The body is compared as exact text, so the order of the keys counts. The blanks around the
    // voice and provider ids are gone.
    EXPECT_EQ(cloud.requests("POST", "/api/v1/cloud/tts").at(0).body,
              R"({"format":"mp3","language":"en-US","provider_id":"clone","text":"Done","voice":"voice-42"})");

    d.audio.sound_mode = settings::SoundMode::human;
    d.audio.voice_engine = settings::detail::voice_engine_member_of("vantrel_cloud");
    // The second cloud request: a human voice together with the cloud engine is enough.
    ASSERT_TRUE(synthesize_completion_voice("Done", s, d, std::nullopt));
    d.audio.sound_mode = settings::SoundMode::mechanical;  // a cloud engine without a human voice is local
    ScopedEnv no_helper(kSpeechHelperEnv, std::nullopt);
    r = synthesize_completion_voice("Done", s, d, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine.rfind("macos:", 0), 0u);
    // Still the two requests made above, so the mechanical sound mode did not reach the cloud.
    EXPECT_EQ(cloud.count("POST", "/api/v1/cloud/tts"), 2u);
}

}  // namespace
}  // namespace vantrel::speech
