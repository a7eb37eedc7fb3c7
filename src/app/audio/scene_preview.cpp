/*
 * Plays one sample scene on request and reports as JSON what was heard and where. The scene name
 * picks the event kind, the given or stored configuration picks the plan, and the clock's live
 * state decides whether the clock is asked to play. Mute and dark quiet mode are lifted in local
 * copies of the snapshots, so the shared state keeps its values. A plan with neither chime nor
 * voice is answered before any playback.
 */
#include "app/audio/scene_preview.hpp"

#include <algorithm>
#include <array>

#include "app/audio/scene_playback.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "state/app_state.hpp"
#include "util/text.hpp"

namespace vantrel::app::audio {
namespace {

// The views point at string literals, so a text handed out by scene_sample_text stays valid for
// the whole run of the program.
struct SampleRow {
    std::string_view language;
    std::string_view done;
    std::string_view confirm;
    std::string_view notify;
};

// The first row is the one for every language not listed.
constexpr std::array<SampleRow, 8> kSamples{{
    {"en", "Build completed cleanly with 14 unit tests passing and zero warnings.",
     "Claude is requesting permission to run database migration in workspace. Press knob to approve.",
     "Background deployment finished and all health checks are green."},
    {"de", "Build abgeschlossen mit 14 bestandenen Tests ohne Warnungen.",
     "Claude bittet um Bestätigung für die Datenbankmigration im Arbeitsbereich.",
     "Hintergrund-Deployment abgeschlossen und alle Systemprüfungen sind grün."},
    {"fr", "Compilation terminée avec 14 tests réussis et aucun avertissement.",
     "Claude demande l'autorisation d'exécuter la migration de base de données.",
     "Déploiement en arrière-plan terminé et contrôles de santé validés."},
    {"es", "Compilación completada con 14 pruebas aprobadas sin errores.",
     "Claude solicita aprobación para ejecutar la migración en el espacio de trabajo.",
     "Despliegue en segundo plano finalizado y comprobaciones en verde."},
    {"ko", "빌드가 완료되었습니다. 테스트 14건 모두 통과했습니다.",
     "Claude가 데이터베이스 마이그레이션 실행 승인을 요청했습니다. 노브를 눌러 확인하세요.",
     "백그라운드 배포가 완료되었으며 상태 점검이 모두 정상입니다."},
    {"ja", "ビルドが完了しました。テスト14件がすべて成功しました。",
     "Claudeがデータベース移行コマンドの実行許可を求めています。ダイヤルで確認してください。",
     "バックグラウンドのデプロイが完了し、ヘルスチェックはすべて正常です。"},
    {"zh-CN", "编译已完成，14 项单元测试全部通过，零警告。", "Claude 请求在工作区运行数据库迁移命令，请按旋钮确认。",
     "后台发布任务已完成，健康检查与指标全部正常。"},
    {"zh-TW", "編譯已完成，14 項單元測試全部通過，零警告。", "Claude 請求在工作區執行資料庫遷移指令，請按旋鈕確認。",
     "背景發佈任務已完成，健康檢查與指標全部正常。"},
}};

// The silent plan is answered before this is called, so "none" here means that the chime plays
// without a voice.
std::string_view mode_name(VoiceAction action) {
    switch (action) {
        case VoiceAction::none: return "chime";
        case VoiceAction::phrase: return "phrase";
        case VoiceAction::content: return "content";
        case VoiceAction::smart: return "smart";
    }
    return "chime";
}

// An absent text becomes JSON null, which keeps it apart from a text that is present but empty.
util::OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? util::OrderedJson(*text) : util::OrderedJson(nullptr);
}

}  // namespace

// The comparison is exact, so it relies on normalize_clock_language giving the spelling used in
// the table, such as "zh-TW". A normalised "fr" with kind notify gives the third row's notify
// text.
std::string_view scene_sample_text(AudioEventKind kind, std::string_view language) {
    const std::string_view lang = settings::normalize_clock_language(language);
    const SampleRow* row = &kSamples[0];
    for (const auto& r : kSamples)
        if (r.language == lang) row = &r;
    switch (kind) {
        case AudioEventKind::done: return row->done;
        case AudioEventKind::confirm: return row->confirm;
        case AudioEventKind::notify: return row->notify;
    }
    // A kind without a case above gets the done text.
    return row->done;
}

Result<util::OrderedJson> preview_audio_scene(const std::shared_ptr<state::AppState>& state, platform::EventSink app,
                                              runtime::Runtime& runtime, std::string_view scene,
                                              std::optional<settings::DeviceConfigV1> given) {
    // Matching ignores ASCII case, so "CONFIRM" selects confirm. Any other name, also an empty
    // one, plays the done scene, and the reply then names "done" rather than the text received.
    const std::string lower = util::ascii_lower(scene);
    AudioEventKind kind = AudioEventKind::done;
    std::string label = "done";
    if (lower == "notify") {
        kind = AudioEventKind::notify;
        label = "notify";
    } else if (lower == "confirm") {
        kind = AudioEventKind::confirm;
        label = "confirm";
    }
    const auto settings = settings::settings_snapshot(state->settings);
    // A given configuration is moved from and used in place of the stored one; the stored one is
    // read only when none was given.
    settings::DeviceConfigV1 config =
        given ? settings::apply_device_config(std::move(*given)) : state->device_config.snapshot();
    // A muted configuration is planned as if it were not muted. The volume is capped at 100, so
    // 130 becomes 100, while 0 stays 0 and leads to the silent reply at the end.
    config.audio.muted = false;
    config.audio.volume_pct = std::min<std::uint8_t>(config.audio.volume_pct, 100);

    const transport::DeviceState real = state->device_state.snapshot();
    // Must be read from the real state, before the copy below is changed: a clock that is muted or
    // at volume 0 is not asked to play, and the request's fallback to this machine takes over.
    const bool clock_can_play = real.connected && !real.muted && real.volume != 0;
    transport::DeviceState clock = real;
    clock.muted = false;
    clock.dark_quiet_mode = false;
    // The clock copy carries the previewed volume, which may differ from the one the clock has
    // now.
    clock.volume = config.audio.volume_pct;

    const AudioScenePlan plan = plan_audio_scene(kind, config, false, false);
    util::OrderedJson reply;
    reply["ok"] = true;
    reply["scene"] = label;
    // A scene that is switched off counts as success. The reply carries the same keys as a played
    // one, with false and null values, so the reader needs no second shape.
    if (!plan.play_chime && plan.voice_action == VoiceAction::none) {
        reply["mode_applied"] = "off";
        reply["played_on_clock"] = false;
        reply["played_on_mac"] = false;
        reply["voice_used"] = nullptr;
        reply["text_used"] = nullptr;
        reply["chime_used"] = nullptr;
        reply["detail"] = kScenePreviewOffDetail;
        return reply;
    }
    // The mechanical sound mode takes precedence over the voice action: a plan with a phrase is
    // still reported as "mechanical".
    reply["mode_applied"] =
        config.audio.sound_mode == settings::SoundMode::mechanical ? "mechanical" : mode_name(plan.voice_action);

    AudioSceneRequest request;
    request.app = std::move(app);
    request.state = state;
    // Passed as a plain pointer, so the caller's runtime has to stay alive for the whole blocking
    // call.
    request.runtime = &runtime;
    request.plan = plan;
    request.settings = settings;
    request.clock = clock;
    request.kind = kind;
    request.agent = "Tabberly";
    // The language comes from the previewed configuration, so an unsaved change of language is
    // already heard.
    request.summary = std::string(scene_sample_text(kind, settings::effective_device_language(config)));
    request.risk_level = "LOW";
    request.config = config;
    request.deliver_to_clock = clock_can_play;
    request.mac_fallback = true;
    request.preview = true;
    const AudioSceneOutcome outcome = play_audio_scene_blocking(std::move(request));

    const bool played = outcome.played_on_clock || outcome.played_on_mac;
    // Hearing nothing is an error only above volume 0. At volume 40 with no playback the outcome's
    // own detail is returned, or the general text if that is empty; at volume 0 the same outcome
    // gives an ok reply with the silent detail.
    if (!played && config.audio.volume_pct != 0)
        return make_error(outcome.detail.empty() ? std::string(kScenePreviewFailed) : outcome.detail);
    reply["played_on_clock"] = played && outcome.played_on_clock;
    reply["played_on_mac"] = played && outcome.played_on_mac;
    reply["voice_used"] = optional_text(outcome.voice_used);
    reply["text_used"] = optional_text(outcome.text_used);
    reply["chime_used"] = optional_text(outcome.chime_used);
    reply["detail"] = played ? outcome.detail : std::string(kScenePreviewSilentDetail);
    return reply;
}

}  // namespace vantrel::app::audio
