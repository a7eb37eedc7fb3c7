/*
 * Lets a voice be heard before it is chosen, in three ways: a sample built from the request and
 * the clock configuration, a cloud voice spoken by the clock, and a character's text played on
 * this computer. Each works on a snapshot of the settings, so trial values never reach the stored
 * record. The last two synthesise first, store the new credit balance, then deliver the sound, and
 * stop at the first error.
 */
#include "app/voice/auditions.hpp"

#include <algorithm>
#include <chrono>

#include "app/audio/preview_playback.hpp"
#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/clock_clip.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "speech/synthesis.hpp"
#include "speech/tts_cloud.hpp"
#include "speech/voice_lines.hpp"
#include "speech/voice_preview.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/fs.hpp"
#include "util/temp_file_name.hpp"
#include "util/text.hpp"

namespace vantrel::app::voice {
namespace {

// Both bounds are allowed. A rate outside them is ignored rather than clamped: 80 leaves the
// configured rate in force, 90 is used.
constexpr std::uint32_t kMinPreviewRate = 90;
constexpr std::uint32_t kMaxPreviewRate = 320;

constexpr std::string_view kAuditionGateText =
    "Device audio is unavailable. Check the connection, volume and TTS settings.";

// The argument when given, else the configured text trimmed, absent when blank.
std::optional<std::string> given_or_configured(std::optional<std::string> given, std::string_view configured) {
    // A given value is passed on untouched, even when it is blank; only the configured text is
    // trimmed.
    if (given) return given;
    const std::string_view trimmed = util::trim_unicode(configured);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Mute and volume are tested separately, and a clock that is recording is refused whatever the
// letter case of its state.
bool clock_can_play(const transport::DeviceState& d) {
    return d.connected && d.audio_ready && d.tts_enabled && !d.muted && d.volume > 0 &&
           !util::equals_ignore_ascii_case(d.voice_state, "recording");
}

}  // namespace

Result<speech::VoicePreviewResult> audition_voice_sample(const state::AppState& s, const VoiceSample& sample) {
    const auto config = s.device_config.snapshot();

    speech::VoicePreviewRequest request;
    request.mode = sample.mode;
    request.locale = sample.locale;
    request.system_voice_name = given_or_configured(sample.system_voice_name, config.audio.system_voice_name);
    request.cloud_voice_id = given_or_configured(sample.tts_voice_id, config.audio.tts_voice_id);
    request.cloud_provider_id = given_or_configured(sample.tts_provider_id, config.audio.tts_provider_id);
    request.settings = settings::settings_snapshot(s.settings);
    // A volume in the request is capped at 100, so 120 becomes 100, and takes precedence over the
    // clock configuration, which is consulted only when none is given.
    request.volume = sample.volume_pct ? std::min<std::uint8_t>(*sample.volume_pct, 100)
                                       : static_cast<std::uint8_t>(audio::preview_volume(config));
    request.play = true;
    return speech::synthesize_voice_preview(request);
}

Result<CloudVoiceAudition> audition_cloud_voice_on_clock(state::AppState& s, const platform::EventSink& app,
                                                         const std::string& voice_id, const std::string& provider_id,
                                                         const std::string& locale) {
    auto settings = settings::settings_snapshot(s.settings);
    // Tested before synthesis, so no cloud speech is requested for a clock that cannot play it.
    if (!clock_can_play(s.device_state.snapshot())) return make_error(std::string(kAuditionGateText));

    const std::string lang(settings::normalize_clock_language(locale));
    const std::string_view text = speech::completion_line_for_language(lang).line;
    settings.language = lang;
    // These are the same limits, 128 and 64 bytes, that the clock configuration gets when settings
    // are saved.
    settings.cloud_tts_voice = util::trim_to_max_bytes(util::trim_unicode(voice_id), 128);
    settings.cloud_tts_provider = util::trim_to_max_bytes(util::trim_unicode(provider_id), 64);
    // Only the cloud voice itself: no local voice stands in for it here.
    VANTREL_TRY(speech::CloudTtsSpeech speech, speech::synthesize_with_cloud_tts(text, settings, lang));
    // Stored before conversion and delivery, so the balance is current even if one of those fails.
    state::store_cloud_credits_balance(s, app, speech.credits_remaining);

    VANTREL_TRY(media::ClockAdpcmClip clip, media::wav_to_clock_adpcm(speech.wav));
    // Taken after synthesis and conversion, so the time they took is not part of what delivery
    // measures from here.
    const auto started = std::chrono::steady_clock::now();
    VANTREL_TRY(transport::ClockCommandResult delivered,
                transport::prepare_clock_adpcm_clips(started, s.clock_link, transport::clock_route_of(settings), clip));
    return CloudVoiceAudition{std::move(speech.provider), std::move(delivered.via), std::move(speech.engine)};
}

Result<std::string> preview_character_voice(state::AppState& s, const platform::EventSink& app,
                                            const std::string& text, const std::string& voice, std::uint32_t rate) {
    auto settings = settings::settings_snapshot(s.settings);
    // The overrides live only in this copy; nothing is saved.
    if (!util::trim_unicode(voice).empty()) settings.tts_voice = voice;
    if (rate >= kMinPreviewRate && rate <= kMaxPreviewRate) settings.tts_rate = rate;

    VANTREL_TRY(speech::SynthesizedSpeech speech, speech::synthesize_speech_wav(text, settings));
    state::store_cloud_credits_balance(s, app, speech.credits_remaining);

    // A fresh name for each preview keeps overlapping previews from sharing a file.
    auto path = util::unique_temp_file_name("pelk_preview", "wav");
    if (!path) return make_error("Failed writing preview wav: " + path.error().text());
    // Only a view of the samples, without a copy, so speech.wav must stay unchanged until the file
    // is written.
    const std::string_view bytes(reinterpret_cast<const char*>(speech.wav.data()), speech.wav.size());
    if (auto written = util::write_new_file(*path, bytes); !written)
        return make_error("Failed writing preview wav: " + written.error().text());

    // Read after synthesis, so a volume change made in the meantime still counts.
    const unsigned volume = audio::preview_volume(s.device_config.snapshot());
    // The file is ours: it goes once the player is done with it.
    VANTREL_TRY_STATUS(audio::play_preview_on_mac(path->string(), volume, audio::PreviewFile::remove_after_playback));
    return std::move(speech.engine);
}

}  // namespace vantrel::app::voice
