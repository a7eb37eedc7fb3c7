/*
 * Decides which completion voice the clock should have, makes it with a cloud or local engine and
 * brings it to the clock. A sync first looks for a voice already delivered, then for a rendering
 * in memory, and renders only when neither fits; the result goes out as an uploaded clip or as a
 * configuration naming a built-in voice. One text key ties these steps together: it marks both the
 * rendering in memory and the last voice delivered. The lock on the rendering cache covers the
 * whole sync, and a forced push runs through the same path before it stores, plays and tests the
 * voice.
 */
#include "app/voice/completion_voice.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/clock_clip.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_lines.hpp"
#include "speech/voice_playback.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/audio/clock_audio.hpp"
#include "transport/ops/firmware/firmware_version.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/exception_text.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app::voice {

using settings::DesktopSettings;
using settings::DeviceConfigV1;

namespace {

// Stands in when the configuration's system voice is blank.
constexpr std::string_view kDefaultLocalVoice = "builtin:warm_female";
// The WAV beside a full clip is about 128 KiB; a larger file is not ours.
constexpr std::size_t kMaxCachedWavBytes = 1u << 20;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

bool builtin_firmware(std::string_view version) {
    return transport::parse_firmware_version(version, kBuiltinVoiceFirmware[0], kBuiltinVoiceFirmware[1],
                                             kBuiltinVoiceFirmware[2]);
}

// The version the clock reported, else the one the configuration remembers.
std::string firmware_version_of(const transport::DeviceState& state, const DeviceConfigV1& config) {
    // Until the clock has reported a version, the remembered one decides whether built-in voices
    // can be used.
    return util::trim_unicode(state.fw_version).empty() ? config.device.fw_version : state.fw_version;
}

bool is_cloud_voice(const DeviceConfigV1& config) {
    // A record not normalised yet: blank modes count as human and system.
    const settings::SoundMode sound = config.audio.sound_mode.value_or(settings::SoundMode::human);
    // A cloned voice is a cloud voice whatever the engine says; human speech is one only when the
    // engine is set to cloud, so an absent engine means local.
    return sound == settings::SoundMode::cloned ||
           (sound == settings::SoundMode::human && config.audio.voice_engine == settings::VoiceEngine::cloud);
}

// Human speech in a built-in system voice.
bool is_builtin_system_voice(const DeviceConfigV1& config) {
    // Both absent modes count as a match here, so a record with nothing but a built-in voice name
    // qualifies.
    return config.audio.sound_mode.value_or(settings::SoundMode::human) == settings::SoundMode::human &&
           config.audio.voice_engine.value_or(settings::VoiceEngine::system) == settings::VoiceEngine::system &&
           settings::is_builtin_voice_id(config.audio.system_voice_name);
}

// The voice the configuration names, as the page shows it.
std::string configured_voice_label(const DeviceConfigV1& config) {
    const std::string_view cloud_voice = util::trim_unicode(config.audio.tts_voice_id);
    // A cloud voice with a blank id falls through to the system voice's name.
    if (is_cloud_voice(config) && !cloud_voice.empty()) return std::string(cloud_voice);
    if (settings::is_builtin_voice_id(config.audio.system_voice_name))
        return settings::normalize_builtin_voice_id(config.audio.system_voice_name);
    return std::string(util::trim_unicode(config.audio.system_voice_name));
}

std::uint64_t clip_duration_ms(std::size_t clip_bytes) {
    // Multiplies before dividing and cuts off the fraction: 8010 bytes at 16 kHz give 8006 * 2 *
    // 1000 / 16000 = 1000 ms. Sizes below the 4-byte header are caught first, as the unsigned
    // subtraction would wrap.
    return clip_bytes < 4 ? 0 : static_cast<std::uint64_t>(clip_bytes - 4) * 2 * 1000 / media::kClockSampleRate;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The clock already holds this voice when it was the last one delivered and
// its clip is still on disk.
std::optional<state::CompletionVoiceSync> already_synced(state::AppState& s, const std::string& key, const std::string& lang,
                                                  const std::string& text, const DeviceConfigV1& config) {
    // The key is compared first, so a changed voice costs no disk read.
    if (s.synced_completion_voice_key.get() != key) return std::nullopt;
    auto clip = util::read_file_bounded(settings::poetic_voice_cache_path(), transport::kCustomVoiceMaxBytes);
    // A clip that cannot be read, or is shorter than an upload may be, counts as not held; the
    // sync then goes on to its cache or a new rendering.
    if (!clip || clip->size() < transport::kCustomVoiceMinBytes) return std::nullopt;
    state::CompletionVoiceSync out;
    out.lang = lang;
    out.voice_used = configured_voice_label(config);
    out.text_used = speech::is_completion_phrase(text) ? std::string(speech::completion_line_for_language(lang).line) : text;
    out.adpcm = bytes_of(*clip);
    // Callers take a present `via` as a voice the clock has, so the cached answer needs one too.
    out.via = "cached";
    // The WAV is optional: without it the voice still counts as held, but there is nothing to play
    // here.
    if (auto wav = util::read_file_bounded(speech::poetic_voice_wav_path(), kMaxCachedWavBytes)) out.wav = bytes_of(*wav);
    out.detail = "Cached poetic voice already synced";
    out.duration_ms = clip_duration_ms(clip->size());
    return out;
}

// A cloud voice's WAV brought to a clip that fits the clock's voice slot.
Result<state::CompletionVoiceSync> clip_from_cloud_wav(const std::vector<std::uint8_t>& wav_bytes) {
    VANTREL_TRY(media::WavAudio wav, media::parse_wav(wav_bytes));
    VANTREL_TRY(media::Pcm16 at_16k, media::resample_pcm16_to_16k(wav.sample_rate, wav.samples));
    const media::Pcm16 fitted = speech::trim_pcm16_silence(at_16k, transport::kCustomVoiceMaxBytes);
    state::CompletionVoiceSync out;
    out.wav = media::write_wav_pcm16(media::kClockSampleRate, fitted);
    // Encoded from the WAV just written, so the clip and the WAV carry the same fitted samples.
    // Voice name, language and text are filled in by the callers.
    VANTREL_TRY(out.adpcm, media::wav_to_clock_adpcm(*out.wav));
    // One channel of samples at the clock's rate: 24000 samples at 16 kHz last 1500 ms.
    out.duration_ms = static_cast<std::uint64_t>(fitted.size()) * 1000 / media::kClockSampleRate;
    return out;
}

// Speaks the text with the local engine, which already returns a finished clip, WAV and duration,
// so no fitting step follows as it does for a cloud voice.
Result<state::CompletionVoiceSync> render_local(const std::string& lang, const std::string& text_used,
                                         const DeviceConfigV1& config) {
    const std::string_view stored = config.audio.system_voice_name;
    const std::string voice(util::trim_unicode(stored).empty() ? kDefaultLocalVoice : stored);
    // A placeholder, as the result has to exist outside the try block; the render replaces it or
    // the catch returns.
    Result<speech::CompletionVoiceClip> clip = make_error("");
    try {
        clip = speech::render_completion_voice_blocking(lang, text_used, voice, speech::kCustomVoiceBudgetBytes);
    } catch (...) {
        // An exception becomes an ordinary error here, so a failing engine ends the sync in the
        // same way as any other failed rendering.
        return make_error("poetic_voice_synth_join_err: " + util::exception_text(std::current_exception()));
    }
    if (!clip) return std::move(clip).error();
    state::CompletionVoiceSync out;
    out.voice_used = std::move(clip->voice);
    out.adpcm = std::move(clip->adpcm);
    out.wav = std::move(clip->wav);
    out.duration_ms = clip->duration_ms;
    return out;
}

struct Rendering {
    state::CompletionVoiceSync record;
    bool fallback = false;  // a cloud voice failed and the local voice spoke
};

// Chooses the engine. The local voice stands in for a cloud voice only when synthesis itself
// failed and the settings allow it; a cloud WAV that cannot be turned into a clip is returned as
// an error.
Result<Rendering> render(const std::string& lang, const std::string& text_used, const DesktopSettings& settings,
                         const DeviceConfigV1& config) {
    if (is_cloud_voice(config)) {
        // The fallback is decided here, so that it ends in a clip fitted to the slot.
        DesktopSettings no_fallback = settings;
        // Switched off in a copy, so that a cloud failure comes back as an error and is not hidden
        // by a local voice that would then be labelled as the cloud's. The caller's settings still
        // hold the user's choice for the check below.
        no_fallback.cloud_fallback_to_local = false;
        auto spoken = speech::synthesize_completion_voice(text_used, no_fallback, config, lang);
        if (spoken) {
            VANTREL_TRY(state::CompletionVoiceSync record, clip_from_cloud_wav(spoken->wav));
            record.voice_used = std::move(spoken->engine);
            return Rendering{std::move(record), false};
        }
        if (!settings.cloud_fallback_to_local) return std::move(spoken).error();
        VANTREL_TRY(state::CompletionVoiceSync record, render_local(lang, text_used, config));
        // The flag travels with the rendering so that the delivery uploads this clip.
        return Rendering{std::move(record), true};
    }
    VANTREL_TRY(state::CompletionVoiceSync record, render_local(lang, text_used, config));
    return Rendering{std::move(record), false};
}

// The last rendering on disk; a failure here costs only a later render.
void keep_rendering_files(const state::CompletionVoiceSync& record) {
    if (!util::ensure_private_dir(settings::app_data_dir())) return;
    // A rendering without a WAV leaves the WAV file untouched; the clip is written either way.
    if (record.wav)
        (void)util::write_file_atomic(speech::poetic_voice_wav_path(),
                                      std::string_view(reinterpret_cast<const char*>(record.wav->data()), record.wav->size()));
    (void)util::write_file_atomic(settings::poetic_voice_cache_path(),
                                  std::string_view(reinterpret_cast<const char*>(record.adpcm.data()), record.adpcm.size()));
}

// Takes the voice to the clock and writes the outcome into `record`. It returns no error: a
// failure leaves `via` absent and puts the reason in `detail`, so the caller still gets the
// rendering. The delivered key is set only on the two success paths.
void deliver(state::AppState& s, const DesktopSettings& settings, const DeviceConfigV1& config, const std::string& key,
             const std::string& lang, const std::string& text, bool fallback, state::CompletionVoiceSync& record) {
    const transport::DeviceState state = s.device_state.snapshot();
    const transport::ClockRoute route = transport::clock_route_of(settings);
    // Cleared first, so that the early returns below leave it absent.
    record.via.reset();
    if (state.connected && !fallback && clock_speaks_builtin_voice(state, config, text)) {
        // The clock speaks its own built-in voice: only the choice travels.
        DeviceConfigV1 choice = config;
        const std::string id = settings::normalize_builtin_voice_id(config.audio.system_voice_name);
        choice.audio.system_voice_name = id;
        choice.audio.poetic_custom_text = text;
        // "follow_ui" is kept when the interface language already normalises to `lang`; otherwise
        // the language is pinned, or the clock would speak its interface language instead of the
        // requested one. Only the copy sent to the clock changes.
        const bool follows_ui = config.audio.voice_lang == "follow_ui" &&
                                settings::normalize_clock_language(config.system.ui_lang) == lang;
        if (!follows_ui) choice.audio.voice_lang = lang;
        auto pushed = transport::push_device_config(s.clock_link, route, choice);
        if (!pushed) {
            record.detail = pushed.error().text();
            return;
        }
        record.via = std::move(pushed->via);
        record.detail = "Synced builtin flash voice " + id + " (" + lang + ")";
        s.synced_completion_voice_key.set(key);
        return;
    }
    // Sends the line actually spoken, not `text`, which is empty when the default line was used.
    auto uploaded = transport::upload_custom_voice(s.clock_link, route, record.adpcm, lang, record.text_used);
    if (!uploaded) {
        record.detail = uploaded.error().text();
        return;
    }
    record.via = std::move(uploaded->via);
    record.detail = std::move(uploaded->detail);
    s.synced_completion_voice_key.set(key);
}

}  // namespace

// Joins seven parts with six bars, and an empty part still keeps its place between two bars.
// Absent modes count as human and system, so they give the same key as those values written out. A
// setting that changes how the voice sounds has to be part of this key; otherwise a sync without
// `force` would take the old voice for the new one.
std::string completion_voice_key(const DeviceConfigV1& config, std::string_view language, std::string_view custom_text) {
    const auto& a = config.audio;
    std::string key(settings::normalize_clock_language(language));
    for (const std::string& part :
         {util::trim_to_max_bytes(custom_text, transport::kPoeticTextMaxBytes), std::string(settings::sound_mode_text(a.sound_mode.value_or(settings::SoundMode::human))),
          std::string(settings::voice_engine_text(a.voice_engine.value_or(settings::VoiceEngine::system))), trimmed(a.system_voice_name), trimmed(a.tts_voice_id),
          trimmed(a.tts_provider_id)}) {
        key += '|';
        key += part;
    }
    return key;
}

// Built with the same function as the sync's key, so it can be compared directly with the key of
// the last delivered voice.
std::string own_completion_voice_key(const DeviceConfigV1& config) {
    return completion_voice_key(config, settings::effective_device_language(config), config.audio.poetic_custom_text);
}

bool clock_speaks_builtin_voice(const transport::DeviceState& state, const DeviceConfigV1& config,
                                std::string_view text) {
    // A custom line fails the last test even on new firmware with a built-in voice, so it has to
    // travel as a clip.
    return builtin_firmware(firmware_version_of(state, config)) && is_builtin_system_voice(config) &&
           speech::is_completion_phrase(text);
}

bool uses_completion_phrase(const DeviceConfigV1& config) {
    // An absent sound mode passes, because an empty optional differs from mechanical.
    return config.audio.on_done_mode == settings::EventSoundMode::phrase &&
           config.audio.sound_mode != settings::SoundMode::mechanical;
}

Result<state::CompletionVoiceSync> sync_completion_voice(std::string_view language, std::string_view custom_text,
                                                  state::AppState& s, const DesktopSettings& settings,
                                                  const DeviceConfigV1& config, bool force) {
    // Normalised and cut before anything else, so that the key, the rendering and the delivery all
    // work with the same language and text.
    const std::string lang(settings::normalize_clock_language(language));
    const std::string text = util::trim_to_max_bytes(custom_text, transport::kPoeticTextMaxBytes);
    const std::string key = completion_voice_key(config, lang, text);

    // Held to the end, across the render and the delivery: syncs never overlap.
    auto cache = s.completion_voice_cache.lock();
    // Asked under the lock, so a sync that waited sees the key the one before it has just set.
    // `force` skips this answer and the cached rendering, but its own rendering still replaces the
    // cached one.
    if (!force)
        if (auto held = already_synced(s, key, lang, text, config)) return std::move(*held);

    // `text` itself stays empty for the default line, since the key and the built-in voice check
    // work on what was asked for.
    const std::string text_used = text.empty() ? std::string(speech::completion_line_for_language(lang).line) : text;
    Rendering made;
    if (!force && *cache && (*cache)->key == key) {
        made.record = (*cache)->record;
        made.fallback = (*cache)->fallback;
    } else {
        // A failed rendering returns from here and leaves the cache, the files and the delivered
        // key as they were.
        VANTREL_TRY(made, render(lang, text_used, settings, config));
        made.record.lang = lang;
        made.record.text_used = text_used;
        keep_rendering_files(made.record);
        *cache = state::CompletionVoiceCache{key, made.fallback, made.record};
    }
    // Runs after the cache took its copy, so the cached record carries nothing of this delivery's
    // outcome. When the clock is out of reach, a later sync with the same key can deliver the
    // cached rendering without speaking the text again.
    deliver(s, settings, config, key, lang, text, made.fallback, made.record);
    return std::move(made.record);
}


namespace {

// The language and line of a new completion voice, stored on the current
// record (the sync waited on the clock meanwhile).
DeviceConfigV1 store_poetic_voice(state::AppState& s, const state::CompletionVoiceSync& made, std::string_view custom_text) {
    return s.device_config.change([&](DeviceConfigV1& live) {
        // The same rule as in the delivery: following the interface language survives when it
        // leads to the language just spoken. With the interface in another language, the voice's
        // own language is stored.
        const bool keeps_following = live.audio.voice_lang == "follow_ui" &&
                                     settings::normalize_clock_language(live.system.ui_lang) ==
                                         settings::normalize_clock_language(made.lang);
        if (!keeps_following) live.audio.voice_lang = made.lang;
        live.audio.poetic_custom_text = util::trim_to_max_bytes(custom_text, transport::kPoeticTextMaxBytes);
        live.custom_voice_bytes = made.adpcm.size();
        // After a failed delivery the record keeps the route of the last exchange that worked.
        if (made.via) live.sync_via = *made.via;
    });
}

}  // namespace

Result<PoeticVoicePush> push_poetic_voice(state::AppState& s, const platform::EventSink& app, const std::string& lang,
                                          const std::string& custom_text, bool preview_here, bool test_on_clock) {
    const DesktopSettings settings = settings::settings_snapshot(s.settings);
    const DeviceConfigV1 config = s.device_config.snapshot();

    PoeticVoicePush out;
    // Forced, so the voice is always spoken anew. An error returns before the configuration is
    // touched; a failed delivery is no error, and the language and line are stored all the same.
    VANTREL_TRY(out.made, sync_completion_voice(lang, custom_text, s, settings, config, true));
    out.stored = store_poetic_voice(s, out.made, custom_text);
    (void)state::emit_device_config(app, out.stored);

    if (preview_here && out.made.wav) {
        // Muted gives 0 and a stored 130 is capped to 100. A playback at 0 is reported below as
        // not played, even if the player succeeded.
        const std::uint8_t volume =
            out.stored.audio.muted ? 0 : std::min<std::uint8_t>(out.stored.audio.volume_pct, 100);
        try {
            out.played_on_mac = speech::play_wav_on_mac(*out.made.wav, volume) && volume != 0;
        } catch (...) {
            // A playback that throws must not fail the push, as the voice is already made and
            // stored.
            out.played_on_mac = false;
        }
    }

    // Without `via` the clock did not get this voice, and its own test would play something else.
    if (test_on_clock && out.made.via) {
        const transport::ClockRoute route = transport::clock_route_of(settings);
        // Played only when the clock took it: a test it turned down (busy, or
        // older firmware without one) sends the clip as speech instead.
        if (transport::accepted_by_clock(transport::run_clock_audio_test(s.clock_link, route, "voice"))) {
            out.played_on_clock = true;
        } else {
            // Here the clip itself is sent, and the flag tells whether the clock accepted it.
            out.played_on_clock = static_cast<bool>(transport::accepted_by_clock(transport::prepare_clock_adpcm_clips(
                transport::DeliveryInstant::clock::now(), s.clock_link, route, out.made.adpcm)));
        }
    }
    return out;
}

}  // namespace vantrel::app::voice
