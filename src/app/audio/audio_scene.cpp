#include "app/audio/audio_scene.hpp"

#include <array>

#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "speech/voice_lines.hpp"
#include "util/text.hpp"

namespace vantrel::app::audio {
namespace {

struct PhraseRow {
    std::string_view language;
    std::string_view voice;
    std::string_view confirm;
    std::string_view notify;
};

// The first row is the one for every language not listed.
constexpr std::array<PhraseRow, 8> kPhrases{{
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
}};

const PhraseRow& phrase_row(std::string_view language) {
    const std::string_view lang = settings::normalize_clock_language(language);
    for (const auto& row : kPhrases)
        if (row.language == lang) return row;
    return kPhrases[0];
}

AudioScenePlan silent_plan(std::string chime) {
    AudioScenePlan plan;
    plan.chime = std::move(chime);
    return plan;
}

}  // namespace

ScenePhrase confirm_phrase_for_language(std::string_view language) {
    const auto& row = phrase_row(language);
    return {row.voice, row.confirm};
}

ScenePhrase notify_phrase_for_language(std::string_view language) {
    const auto& row = phrase_row(language);
    return {row.voice, row.notify};
}

AudioScenePlan plan_audio_scene(AudioEventKind kind, const settings::DeviceConfigV1& config, bool quiet, bool muted) {
    const auto& audio = config.audio;
    if (quiet || muted || audio.muted) return silent_plan("done");

    // Blank modes (a record not normalised yet) take each event's default.
    using Mode = settings::EventSoundMode;
    Mode mode = Mode::phrase;
    std::string chime = "done";
    std::string_view custom_text;
    switch (kind) {
        case AudioEventKind::done:
            mode = audio.on_done_mode.value_or(Mode::phrase);
            custom_text = audio.poetic_custom_text;
            break;
        case AudioEventKind::confirm:
            mode = audio.on_confirm_mode.value_or(Mode::content);
            chime = settings::normalize_chime_name(audio.confirm_alert_sound);
            custom_text = audio.confirm_custom_text;
            break;
        case AudioEventKind::notify:
            mode = audio.on_notify_mode.value_or(Mode::chime);
            custom_text = audio.notify_custom_text;
            break;
    }
    if (mode == Mode::off) return silent_plan(std::move(chime));

    // A done event plays a chime only with a signature sound; the other two
    // always have one.
    const bool has_signature = audio.signature_sound != "none";
    const bool chime_available = kind != AudioEventKind::done || has_signature;

    AudioScenePlan plan;
    plan.chime = std::move(chime);
    // A mechanical clock never speaks.
    if (audio.sound_mode == settings::SoundMode::mechanical || mode == Mode::chime) {
        plan.play_chime = chime_available;
        return plan;
    }
    plan.play_chime = audio.chime_before_voice && chime_available;
    if (mode == Mode::phrase) {
        plan.voice_action = VoiceAction::phrase;
        plan.phrase = std::string(util::trim_unicode(custom_text));
        if (plan.phrase.empty()) {
            const std::string_view lang = settings::effective_device_language(config);
            switch (kind) {
                case AudioEventKind::done: plan.phrase = speech::completion_line_for_language(lang).line; break;
                case AudioEventKind::confirm: plan.phrase = confirm_phrase_for_language(lang).sentence; break;
                case AudioEventKind::notify: plan.phrase = notify_phrase_for_language(lang).sentence; break;
            }
        }
    } else if (mode == Mode::content) {
        plan.voice_action = VoiceAction::content;
    } else {
        plan.voice_action = VoiceAction::smart;
    }
    return plan;
}

}  // namespace vantrel::app::audio
