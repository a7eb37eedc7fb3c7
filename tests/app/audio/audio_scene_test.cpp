// The audio scene decision as one truth table, and the phrase tables.
#include "app/audio/audio_scene.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "speech/voice_lines.hpp"

namespace vantrel::app::audio {
namespace {

using settings::DeviceConfigV1;
using K = AudioEventKind;
using V = VoiceAction;

// A normalised default configuration in English with the given changes.
DeviceConfigV1 config_with(const std::function<void(settings::DeviceAudioConfigV1&)>& change) {
    DeviceConfigV1 c;
    c.system.ui_lang = "en";
    // With follow_ui the voice takes its language from ui_lang, so the cases speak English unless
    // they set voice_lang themselves.
    c.audio.voice_lang = "follow_ui";
    // Cases that pass nullptr arrive as an empty std::function, and calling that would throw. A
    // change sees only the audio part, so a test that needs another ui_lang sets it on the
    // returned configuration.
    if (change) change(c.audio);
    return c;
}


TEST(PlanAudioScene, TruthTable) {
    // Looked up rather than spelled out, so rewording the English completion sentence does not
    // break the table.
    const std::string done_line(speech::completion_line_for_language("en").line);
    struct Case {
        const char* name;
        K kind;
        // Applied on top of the defaults; nullptr leaves them untouched.
        std::function<void(settings::DeviceAudioConfigV1&)> change;
        // Quiet and muted are arguments of the plan, separate from the configuration's own muted
        // flag; any one of the three silences the event.
        bool quiet;
        bool muted;
        // Values stand in the order chime, phrase, play_chime, voice_action. The phrase is filled
        // only in rows whose action is V::phrase; content and smart leave it empty.
        AudioScenePlan expected;
    };
    using A = settings::DeviceAudioConfigV1;
    // The chime name and play_chime are separate results: a name is present even when nothing
    // plays. A silenced confirm gets "done", not its own alert, while a confirm that is merely off
    // keeps its alert, trimmed and lowercased: " Radar_Ping " becomes "radar_ping". For a spoken
    // event chime_before_voice decides play_chime, but a done event with signature_sound "none"
    // stays without a chime even when that flag is true. The member_of calls feed in stored
    // spellings: "tts" gives content, "canned" gives a phrase, and the unknown "loud" ends at
    // confirm's default, content.
    const Case cases[] = {
        // Silence first: quiet mode, the clock's mute, the configuration's mute.
        {"quiet", K::confirm, nullptr, true, false, {"done", "", false, V::none}},
        {"clock muted", K::notify, nullptr, false, true, {"done", "", false, V::none}},
        {"configuration muted", K::confirm, [](A& a) { a.muted = true; }, false, false, {"done", "", false, V::none}},
        // The defaults: done speaks its phrase after the signature chime,
        // confirm speaks the event's text after its alert, notify chimes.
        {"done default", K::done, nullptr, false, false, {"done", done_line, true, V::phrase}},
        {"confirm default", K::confirm, nullptr, false, false, {"double_beep", "", true, V::content}},
        {"notify default", K::notify, nullptr, false, false, {"done", "", true, V::none}},
        // Off keeps the chime name of the kind.
        {"done off", K::done, [](A& a) { a.on_done_mode = settings::EventSoundMode::off; }, false, false, {"done", "", false, V::none}},
        {"confirm off", K::confirm, [](A& a) { a.on_confirm_mode = settings::detail::confirm_mode_member_of("OFF"); a.confirm_alert_sound = " Radar_Ping "; },
         false, false, {"radar_ping", "", false, V::none}},
        // No signature sound: a done event has no chime, the others still do.
        {"done phrase without signature", K::done,
         [](A& a) { a.signature_sound = "none"; a.chime_before_voice = true; }, false, false,
         {"done", done_line, false, V::phrase}},
        {"confirm without signature", K::confirm, [](A& a) { a.signature_sound = "none"; }, false, false,
         {"double_beep", "", true, V::content}},
        {"notify without signature", K::notify, [](A& a) { a.signature_sound = "none"; }, false, false,
         {"done", "", true, V::none}},
        {"done chime without signature", K::done, [](A& a) { a.on_done_mode = settings::EventSoundMode::chime; a.signature_sound = "none"; },
         false, false, {"done", "", false, V::none}},
        {"done chime with signature", K::done, [](A& a) { a.on_done_mode = settings::EventSoundMode::chime; }, false, false,
         {"done", "", true, V::none}},
        // A mechanical clock never speaks.
        {"mechanical smart confirm", K::confirm,
         [](A& a) { a.sound_mode = settings::SoundMode::mechanical; a.on_confirm_mode = settings::EventSoundMode::smart; a.confirm_alert_sound = "cyber_ack"; },
         false, false, {"cyber_ack", "", true, V::none}},
        {"mechanical done without signature", K::done,
         [](A& a) { a.sound_mode = settings::detail::sound_mode_member_of("mech"); a.signature_sound = "none"; }, false, false, {"done", "", false, V::none}},
        // No chime before the voice.
        {"confirm content without chime first", K::confirm, [](A& a) { a.chime_before_voice = false; }, false, false,
         {"double_beep", "", false, V::content}},
        {"notify smart", K::notify, [](A& a) { a.on_notify_mode = settings::EventSoundMode::smart; }, false, false,
         {"done", "", true, V::smart}},
        {"done content", K::done, [](A& a) { a.on_done_mode = settings::detail::done_mode_member_of("tts"); }, false, false, {"done", "", true, V::content}},
        // Phrases: the custom text trimmed, a blank one falls back to the
        // built-in sentence in the device language.
        {"done custom phrase", K::done, [](A& a) { a.poetic_custom_text = "  Ship it \n"; }, false, false,
         {"done", "Ship it", true, V::phrase}},
        {"confirm blank custom phrase", K::confirm,
         [](A& a) { a.on_confirm_mode = settings::EventSoundMode::phrase; a.confirm_custom_text = " \t "; }, false, false,
         {"double_beep", "Your decision is needed; please confirm on your desk.", true, V::phrase}},
        {"notify phrase in German", K::notify, [](A& a) { a.on_notify_mode = settings::EventSoundMode::phrase; a.voice_lang = "de-DE"; },
         false, false, {"done", "Du hast eine neue Benachrichtigung von deinem Begleiter.", true, V::phrase}},
        {"notify custom phrase", K::notify, [](A& a) { a.on_notify_mode = settings::detail::notify_mode_member_of("canned"); a.notify_custom_text = " Ping "; },
         false, false, {"done", "Ping", true, V::phrase}},
        // An unknown mode takes the kind's default.
        {"unknown confirm mode", K::confirm, [](A& a) { a.on_confirm_mode = settings::detail::confirm_mode_member_of("loud"); }, false, false,
         {"double_beep", "", true, V::content}},
        {"unknown notify mode", K::notify, [](A& a) { a.on_notify_mode = std::nullopt; }, false, false,
         {"done", "", true, V::none}},
    };
    for (const auto& c : cases) {
        // All cases share the same four checks, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        const AudioScenePlan plan = plan_audio_scene(c.kind, config_with(c.change), c.quiet, c.muted);
        // EXPECT rather than ASSERT, so one wrong field hides neither the others nor the later
        // rows.
        EXPECT_EQ(plan.chime, c.expected.chime);
        EXPECT_EQ(plan.phrase, c.expected.phrase);
        EXPECT_EQ(plan.play_chime, c.expected.play_chime);
        EXPECT_EQ(plan.voice_action, c.expected.voice_action);
    }
}

// Uses done because its default mode speaks a phrase, so the chosen language shows in the plan
// without any mode being set.
TEST(PlanAudioScene, DonePhraseFollowsTheDeviceLanguage) {
    auto c = config_with([](settings::DeviceAudioConfigV1& a) { a.voice_lang = "follow_ui"; });
    // Only ui_lang changes between the two checks; voice_lang stays at follow_ui, so a different
    // sentence can come only from the interface language.
    c.system.ui_lang = "zh-TW";
    EXPECT_EQ(plan_audio_scene(K::done, c, false, false).phrase, speech::completion_line_for_language("zh-TW").line);
    c.system.ui_lang = "pt-BR";  // not a clock language: English
    // An unsupported language still yields a full sentence, never an empty phrase, so the done
    // event is not left without words.
    EXPECT_EQ(plan_audio_scene(K::done, c, false, false).phrase, speech::completion_line_for_language("en").line);
}

// Checks the two lookup functions directly, without a plan, so a wrong sentence shows up here
// apart from the scene rules.
TEST(ScenePhrases, EveryClockLanguageAndTheEnglishFallback) {
    struct Case {
        const char* language;
        // One voice per language serves both tables, so confirm and notify are held to the same
        // name.
        const char* voice;
        const char* confirm;
        const char* notify;
    };
    // The last row, "it", has no sentences of its own and must give the voice and both texts of
    // the "en" row. The two Chinese rows differ in voice and wording, so the region part of the
    // code counts there. For German it does not: "de-DE" in the truth table gives the same notify
    // sentence as "de" here.
    const Case cases[] = {
        {"en", "Samantha", "Your decision is needed; please confirm on your desk.",
         "You have a new update from your desk companion."},
        {"de", "Anna", "Deine Bestätigung wird benötigt; schau kurz auf das Display.",
         "Du hast eine neue Benachrichtigung von deinem Begleiter."},
        {"fr", "Thomas", "Votre confirmation est requise ; consultez l'écran.",
         "Vous avez une nouvelle notification de votre compagnon."},
        {"es", "Paulina", "Se necesita tu confirmación; revisa el aviso en tu escritorio.",
         "Tienes una nueva notificación de tu compañero."},
        {"ja", "Kyoko", "確認が必要です。デスクの案内をご覧ください。", "デスクパートナーから新しいお知らせがあります。"},
        {"ko", "Yuna", "확인이 필요합니다. 데스크 화면을 확인해 주세요.", "데스크 파트너에게 새 알림이 도착했습니다."},
        {"zh-CN", "Tingting", "需要你拍板确认，请查看桌面提示。", "桌面伙伴有一条新消息通知。"},
        {"zh-TW", "Meijia", "需要你確認這一步，請查看桌面提示。", "桌面夥伴有一則新訊息通知。"},
        {"it", "Samantha", "Your decision is needed; please confirm on your desk.",
         "You have a new update from your desk companion."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(confirm_phrase_for_language(c.language).voice, c.voice);
        // The match is exact, punctuation included, such as the space before the semicolon in the
        // French sentence; rewording a phrase means changing its row too.
        EXPECT_EQ(confirm_phrase_for_language(c.language).sentence, c.confirm);
        EXPECT_EQ(notify_phrase_for_language(c.language).voice, c.voice);
        EXPECT_EQ(notify_phrase_for_language(c.language).sentence, c.notify);
    }
}

}  // namespace
}  // namespace vantrel::app::audio
