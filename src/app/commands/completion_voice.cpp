/*
 * Saves the clock's configuration together with its sounds, and renders and delivers the spoken
 * completion voice. Both commands meet in sync_completion_voice, which looks for a voice already
 * delivered, then for a rendering in memory, and only then renders, by cloud or locally, before
 * deliver sends it. A voice's identity is its key: AppState holds the last rendering and the key
 * last delivered, and the clip and its WAV lie on disk beside them. Delivery trouble does not fail
 * a sync; it shows as a record without `via`, which callers must check.
 */
#include "app/commands/completion_voice.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "state/app_state.hpp"
#include "app/commands/device_config_commit.hpp"
#include "app/commands/device_config_sync.hpp"
#include "state/events.hpp"
#include "media/clock_clip.hpp"
#include "media/music_clip.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_lines.hpp"
#include "speech/voice_playback.hpp"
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

namespace vantrel::app::commands {

using settings::DesktopSettings;
using settings::DeviceConfigV1;

namespace {

// Firmware variant that save_with_audio leaves without a music clip and without a completion
// voice.
constexpr std::string_view kParloClock = "parlo-clock";
constexpr std::string_view kDefaultLocalVoice = "builtin:warm_female";
// The WAV beside a full clip is about 128 KiB; a larger file is not ours.
constexpr std::size_t kMaxCachedWavBytes = 1u << 20;

// Both deliver and save_with_audio choose the built-in path by this answer, so the threshold stays
// in one place, kBuiltinVoiceFirmware.
bool builtin_firmware(std::string_view version) {
    return transport::parse_firmware_version(version, kBuiltinVoiceFirmware[0], kBuiltinVoiceFirmware[1],
                                             kBuiltinVoiceFirmware[2]);
}

// The version the clock reported, else the one the configuration remembers.
std::string firmware_version_of(const transport::DeviceState& state, const DeviceConfigV1& config) {
    // A version of nothing but blanks counts as not reported. Trimming serves the test only; the
    // text is returned as it was stored.
    return util::trim_unicode(state.fw_version).empty() ? config.device.fw_version : state.fw_version;
}

bool is_cloud_voice(const DeviceConfigV1& config) {
    // A record not normalised yet: blank modes count as human and system.
    const settings::SoundMode sound = config.audio.sound_mode.value_or(settings::SoundMode::human);
    // A cloned voice is a cloud voice whatever the engine says. Human speech needs the engine set
    // to cloud explicitly: an unset engine compares unequal and means the local voice.
    return sound == settings::SoundMode::cloned ||
           (sound == settings::SoundMode::human && config.audio.voice_engine == settings::VoiceEngine::cloud);
}

// Human speech in a built-in system voice.
bool is_builtin_system_voice(const DeviceConfigV1& config) {
    // All three must hold. A system voice whose id is not a built-in one fails here, and deliver
    // then uploads a clip for it.
    return config.audio.sound_mode.value_or(settings::SoundMode::human) == settings::SoundMode::human &&
           config.audio.voice_engine.value_or(settings::VoiceEngine::system) == settings::VoiceEngine::system &&
           settings::is_builtin_voice_id(config.audio.system_voice_name);
}

// The voice the configuration names, as the page shows it.
std::string configured_voice_label(const DeviceConfigV1& config) {
    // A cloud configuration with a blank voice id falls through to the system voice name, so the
    // label is empty only when both are blank.
    const std::string_view cloud_voice = util::trim_unicode(config.audio.tts_voice_id);
    if (is_cloud_voice(config) && !cloud_voice.empty()) return std::string(cloud_voice);
    if (settings::is_builtin_voice_id(config.audio.system_voice_name))
        return settings::normalize_builtin_voice_id(config.audio.system_voice_name);
    return std::string(util::trim_unicode(config.audio.system_voice_name));
}

std::uint64_t clip_duration_ms(std::size_t clip_bytes) {
    // The first four bytes carry no samples and each later byte holds two. At 16 kHz a clip of
    // 16,004 bytes gives 16,000 * 2 * 1000 / 16,000 = 2000 ms. The test for fewer than four bytes
    // keeps the unsigned subtraction from wrapping.
    return clip_bytes < 4 ? 0 : static_cast<std::uint64_t>(clip_bytes - 4) * 2 * 1000 / media::kClockSampleRate;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The clock already holds this voice when it was the last one delivered and
// its clip is still on disk.
std::optional<state::CompletionVoiceSync> already_synced(state::AppState& s, const std::string& key, const std::string& lang,
                                                  const std::string& text, const DeviceConfigV1& config) {
    if (s.synced_completion_voice_key.get() != key) return std::nullopt;
    // A clip that is missing, larger than the slot or too short to be a voice counts as not held,
    // and the sync goes on to its normal path.
    auto clip = util::read_file_bounded(settings::poetic_voice_cache_path(), transport::kCustomVoiceMaxBytes);
    if (!clip || clip->size() < transport::kCustomVoiceMinBytes) return std::nullopt;
    state::CompletionVoiceSync out;
    out.lang = lang;
    out.voice_used = configured_voice_label(config);
    out.text_used = speech::is_completion_phrase(text) ? std::string(speech::completion_line_for_language(lang).line) : text;
    out.adpcm = bytes_of(*clip);
    // A set `via` is what callers read as success; without it save_with_audio would report this
    // voice as pending.
    out.via = "cached";
    // Only the clip is required. A missing or oversized WAV leaves `wav` empty and the answer
    // still stands.
    if (auto wav = util::read_file_bounded(speech::poetic_voice_wav_path(), kMaxCachedWavBytes)) out.wav = bytes_of(*wav);
    out.detail = "Cached poetic voice already synced";
    out.duration_ms = clip_duration_ms(clip->size());
    return out;
}

// A cloud voice's WAV brought to a clip that fits the clock's voice slot.
Result<state::CompletionVoiceSync> clip_from_cloud_wav(const std::vector<std::uint8_t>& wav_bytes) {
    VANTREL_TRY(media::WavAudio wav, media::parse_wav(wav_bytes));
    // Resampling comes before the trim, because the byte limit can be turned into a length only at
    // the clock's own rate. The clip is then encoded from the WAV written here, so the preview and
    // the clock play the same samples.
    VANTREL_TRY(media::Pcm16 at_16k, media::resample_pcm16_to_16k(wav.sample_rate, wav.samples));
    const media::Pcm16 fitted = speech::trim_pcm16_silence(at_16k, transport::kCustomVoiceMaxBytes);
    state::CompletionVoiceSync out;
    out.wav = media::write_wav_pcm16(media::kClockSampleRate, fitted);
    VANTREL_TRY(out.adpcm, media::wav_to_clock_adpcm(*out.wav));
    // Counted from the trimmed samples: 48,000 of them at 16 kHz make 3000 ms.
    out.duration_ms = static_cast<std::uint64_t>(fitted.size()) * 1000 / media::kClockSampleRate;
    return out;
}

// Leaves `lang` and `text_used` unset; sync_completion_voice fills them in for local and cloud
// renderings alike.
Result<state::CompletionVoiceSync> render_local(const std::string& lang, const std::string& text_used,
                                         const DeviceConfigV1& config) {
    const std::string_view stored = config.audio.system_voice_name;
    const std::string voice(util::trim_unicode(stored).empty() ? kDefaultLocalVoice : stored);
    // Placeholder that lets the result outlive the try block; it is either overwritten by the call
    // or passed over by the return in the handler.
    Result<speech::CompletionVoiceClip> clip = make_error("");
    try {
        // An exception from the speech code becomes an ordinary error here, so callers have only a
        // Result to handle.
        clip = speech::render_completion_voice_blocking(lang, text_used, voice, speech::kCustomVoiceBudgetBytes);
    } catch (...) {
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

// The flag travels with the record into the cache, so a reused rendering is delivered under the
// same rule as when it was made.
struct Rendering {
    state::CompletionVoiceSync record;
    bool fallback = false;  // a cloud voice failed and the local voice spoke
};

Result<Rendering> render(const std::string& lang, const std::string& text_used, const DesktopSettings& settings,
                         const DeviceConfigV1& config) {
    if (is_cloud_voice(config)) {
        // The fallback is decided here, so that it ends in a clip fitted to the slot.
        DesktopSettings no_fallback = settings;
        // Switched off on a copy: synthesis then reports the cloud's failure as an error, which is
        // what leads to render_local below and sets `fallback`. The caller's settings keep the
        // user's choice.
        no_fallback.cloud_fallback_to_local = false;
        auto spoken = speech::synthesize_completion_voice(text_used, no_fallback, config, lang);
        if (spoken) {
            // The local voice stands in only for failed synthesis. Once the cloud has delivered a
            // WAV, an error in converting it is returned as it is.
            VANTREL_TRY(state::CompletionVoiceSync record, clip_from_cloud_wav(spoken->wav));
            record.voice_used = std::move(spoken->engine);
            return Rendering{std::move(record), false};
        }
        if (!settings.cloud_fallback_to_local) return std::move(spoken).error();
        VANTREL_TRY(state::CompletionVoiceSync record, render_local(lang, text_used, config));
        return Rendering{std::move(record), true};
    }
    VANTREL_TRY(state::CompletionVoiceSync record, render_local(lang, text_used, config));
    return Rendering{std::move(record), false};
}

// The last rendering on disk; a failure here costs only a later render.
void keep_rendering_files(const state::CompletionVoiceSync& record) {
    // The folder must exist before either write; when it cannot be made, nothing is written and
    // the rendering lives on in memory only.
    if (!util::ensure_private_dir(settings::app_data_dir())) return;
    if (record.wav)
        (void)util::write_file_atomic(speech::poetic_voice_wav_path(),
                                      std::string_view(reinterpret_cast<const char*>(record.wav->data()), record.wav->size()));
    (void)util::write_file_atomic(settings::poetic_voice_cache_path(),
                                  std::string_view(reinterpret_cast<const char*>(record.adpcm.data()), record.adpcm.size()));
}

// Sends the voice by one of two ways, as a configuration that selects a built-in voice or as an
// uploaded clip. The outcome is left in `record`: `via` and `detail` on success, the error text in
// `detail` alone on failure.
void deliver(state::AppState& s, const DesktopSettings& settings, const DeviceConfigV1& config, const std::string& key,
             const std::string& lang, const std::string& text, bool fallback, state::CompletionVoiceSync& record) {
    const transport::DeviceState state = s.device_state.snapshot();
    const transport::ClockRoute route = transport::clock_route_of(settings);
    // Set again only after a delivery succeeded, so each early return below leaves a record that
    // reads as undelivered.
    record.via.reset();
    // The connection is tested because firmware_version_of may answer with a remembered version,
    // which says nothing about a clock that is away. Whenever one of these tests fails, the clip
    // is uploaded instead.
    if (state.connected && builtin_firmware(firmware_version_of(state, config)) && !fallback &&
        is_builtin_system_voice(config) && speech::is_completion_phrase(text)) {
        // The clock speaks its own built-in voice: only the choice travels.
        DeviceConfigV1 choice = config;
        const std::string id = settings::normalize_builtin_voice_id(config.audio.system_voice_name);
        choice.audio.system_voice_name = id;
        choice.audio.poetic_custom_text = text;
        // When the voice follows the interface language and that already gives `lang`, the setting
        // stays "follow_ui"; writing the language would tie the voice to it. A request for another
        // language does replace it.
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
        // Recorded only after success, since already_synced trusts this key. After a failure the
        // old key remains, so an unforced sync of the new voice tries the clock again.
        s.synced_completion_voice_key.set(key);
        return;
    }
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

// An unset sound mode passes, since an empty optional differs from mechanical.
bool uses_completion_phrase(const DeviceConfigV1& config) {
    return config.audio.on_done_mode == settings::EventSoundMode::phrase &&
           config.audio.sound_mode != settings::SoundMode::mechanical;
}

Result<state::CompletionVoiceSync> sync_completion_voice(std::string_view language, std::string_view custom_text,
                                                  state::AppState& s, const DesktopSettings& settings,
                                                  const DeviceConfigV1& config, bool force) {
    // Language and text are normalised before the key is built, so spellings that normalise alike
    // and texts that differ only past the byte limit share one identity.
    const std::string lang(settings::normalize_clock_language(language));
    const std::string text = util::trim_to_max_bytes(custom_text, transport::kPoeticTextMaxBytes);
    const std::string key = completion_voice_key(config, lang, text);

    // Held to the end, across the render and the delivery: syncs never overlap.
    auto cache = s.completion_voice_cache.lock();
    // Tested under the lock, so a sync that waited sees the key its predecessor delivered and can
    // answer without sending anything.
    if (!force)
        if (auto held = already_synced(s, key, lang, text, config)) return std::move(*held);

    // An empty text means the stock line of the language. The key is built from `text`, so it
    // stays that of the empty text.
    const std::string text_used = text.empty() ? std::string(speech::completion_line_for_language(lang).line) : text;
    Rendering made;
    // `force` passes over this cache as well as the check above, but its new rendering still
    // replaces the cached one.
    if (!force && *cache && (*cache)->key == key) {
        // Copied, so that what deliver writes into `via` and `detail` does not reach the cached
        // record.
        made.record = (*cache)->record;
        made.fallback = (*cache)->fallback;
    } else {
        // A failed render returns here with the cache and the files untouched.
        VANTREL_TRY(made, render(lang, text_used, settings, config));
        made.record.lang = lang;
        made.record.text_used = text_used;
        keep_rendering_files(made.record);
        *cache = state::CompletionVoiceCache{key, made.fallback, made.record};
    }
    // The rendering is cached before this step, so a retry after a failed upload with the same key
    // needs no second render.
    deliver(s, settings, config, key, lang, text, made.fallback, made.record);
    return std::move(made.record);
}

// ---- the commands ----

namespace {

// `pending` without `error` means the clock did not take the configuration; with `error`, the
// voice itself could not be made or delivered.
struct SaveWithAudio {
    DeviceConfigV1 config;
    bool pending = false;
    std::optional<std::string> error;
};

// Commits first, then uploads the music clip, then syncs the voice. The commit also yields the
// previous configuration, which shows whether the voice changed, and the revision that guards the
// second store at the end.
Result<SaveWithAudio> save_with_audio(const CommandContext& ctx, DeviceConfigV1 config, bool retry_voice_sync) {
    state::AppState& s = *ctx.state;
    VANTREL_TRY(CommittedDeviceConfig committed, commit_device_config_counted(ctx, std::move(config)));
    SaveWithAudio out{std::move(committed.config), false, std::nullopt};
    DeviceConfigV1& f = out.config;
    const DeviceConfigV1& previous = committed.previous;

    std::optional<std::string> variant;
    {
        const transport::DeviceState state = s.device_state.snapshot();
        // Filled only from a connected clock, so without one no music upload is tried.
        if (state.connected) variant = state.fw_variant;
    }
    if (variant && *variant != kParloClock && f.imported_chime) {
        const transport::ClockRoute route = transport::clock_route_of(settings::settings_snapshot(s.settings));
        // A clip that cannot be decoded or uploaded ends the command with an error, while the
        // commit above stands.
        VANTREL_TRY(media::ClockAdpcmClip clip, media::decode_music_clip(*f.imported_chime));
        VANTREL_TRY(transport::ClockCommandResult uploaded,
                    transport::upload_signature_sound(s.clock_link, route, clip, /*activate=*/true));
        (void)uploaded;
    }
    // For the voice decision the remembered firmware id will do when no clock is connected.
    if (!variant) variant = f.device.fw_id;
    if (*variant == kParloClock) return out;  // that firmware has no completion voice
    if (!uses_completion_phrase(f)) return out;

    const std::string key = own_completion_voice_key(f);
    // Besides an equal key, both the previous and the new record must be marked as synced; an
    // unset mark counts as not synced. A pending voice clears that mark below, so the next save
    // does not pass as unchanged and tries the voice again.
    const bool unchanged = uses_completion_phrase(previous) && previous.synced_from_device == true &&
                           own_completion_voice_key(previous) == key && f.synced_from_device == true;
    if (!retry_voice_sync && unchanged) return out;
    if (f.synced_from_device != true) {
        // The clock did not take the configuration; the next save tries again.
        out.pending = true;
        return out;
    }
    if (builtin_firmware(firmware_version_of(s.device_state.snapshot(), f)) && is_builtin_system_voice(f) &&
        speech::is_completion_phrase(f.audio.poetic_custom_text))
        return out;  // the clock speaks the phrase in its own voice

    auto synced = sync_completion_voice(settings::effective_device_language(f), f.audio.poetic_custom_text, s,
                                        settings::settings_snapshot(s.settings), f, false);
    if (!synced) {
        out.pending = true;
        out.error = synced.error().text();
    } else if (!synced->via) {
        // The sync succeeded but the delivery did not; deliver left the reason in `detail`.
        out.pending = true;
        out.error = synced->detail;
    } else {
        f.custom_voice_bytes = synced->adpcm.size();
    }
    // Makes the next save retry the voice, even when its key is the same.
    if (out.pending) f.synced_from_device = false;

    // Stored only when no other save came in meanwhile: the time stamp has
    // whole seconds, the revision tells saves within one second apart.
    VANTREL_TRY(const bool stored, s.device_config.commit_if_unchanged(f, committed.revision, f.updated_at));
    // The event goes out only for a record that was really stored. When another save came first,
    // the caller still gets this save's result.
    if (stored) (void)state::emit_device_config(ctx.app, f);
    return out;
}

// The language and line of a new completion voice, stored on the current
// record (the sync waited on the clock meanwhile).
DeviceConfigV1 store_poetic_voice(state::AppState& s, const state::CompletionVoiceSync& made, std::string_view custom_text) {
    // Edits the live record and not the snapshot taken before the sync, so changes saved meanwhile
    // survive. The "follow_ui" rule matches the one in deliver, and without a delivery `sync_via`
    // keeps its earlier value.
    return s.device_config.change([&](DeviceConfigV1& live) {
        const bool keeps_following = live.audio.voice_lang == "follow_ui" &&
                                     settings::normalize_clock_language(live.system.ui_lang) ==
                                         settings::normalize_clock_language(made.lang);
        if (!keeps_following) live.audio.voice_lang = made.lang;
        live.audio.poetic_custom_text = util::trim_to_max_bytes(custom_text, transport::kPoeticTextMaxBytes);
        live.custom_voice_bytes = made.adpcm.size();
        if (made.via) live.sync_via = *made.via;
    });
}

}  // namespace

CommandOutcome device_config_save_with_audio(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(DeviceConfigV1 config, args.get_record<DeviceConfigV1>("config", settings::device_config_from_value));
    VANTREL_TRY(bool retry, args.get<bool>("retryVoiceSync"));
    VANTREL_TRY(SaveWithAudio saved, save_with_audio(ctx, std::move(config), retry));
    util::OrderedJson answer;
    util::OrderedJson config_json;
    settings::to_json(config_json, saved.config);
    answer["config"] = std::move(config_json);
    answer["completion_voice_pending"] = saved.pending;
    // The key is present in either case, with null for no error.
    answer["completion_voice_error"] = saved.error ? util::OrderedJson(*saved.error) : util::OrderedJson(nullptr);
    return util::dump_json(answer);
}

CommandOutcome synthesize_and_push_poetic_voice(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string lang, args.get<std::string>("lang"));
    VANTREL_TRY(std::string custom_text, args.get<std::string>("customText"));
    VANTREL_TRY(std::optional<bool> preview_on_mac, args.get_optional<bool>("previewOnMac"));
    VANTREL_TRY(std::optional<bool> test_on_clock, args.get_optional<bool>("testOnClock"));
    state::AppState& s = *ctx.state;
    const DesktopSettings settings = settings::settings_snapshot(s.settings);
    const DeviceConfigV1 config = s.device_config.snapshot();

    // Forced, so each request renders and delivers anew even when the clock holds the same voice.
    VANTREL_TRY(state::CompletionVoiceSync made, sync_completion_voice(lang, custom_text, s, settings, config, true));
    // Language and text are stored even if the clock could not be reached; only a failed render
    // stops before this.
    const DeviceConfigV1 stored = store_poetic_voice(s, made, custom_text);
    (void)state::emit_device_config(ctx.app, stored);

    bool played_on_mac = false;
    if (preview_on_mac.value_or(false) && made.wav) {
        // Muted gives 0 and larger values are capped, so 130 plays at 100. At volume 0 the preview
        // does not count as played, whatever the player returns.
        const std::uint8_t volume = stored.audio.muted ? 0 : std::min<std::uint8_t>(stored.audio.volume_pct, 100);
        try {
            played_on_mac = speech::play_wav_on_mac(*made.wav, volume) && volume != 0;
        } catch (...) {
            played_on_mac = false;
        }
    }

    bool played_on_clock = false;
    // Needs a delivery in this call, because the test plays the voice the clock holds; without
    // `via` that could be an older one.
    if (test_on_clock.value_or(false) && made.via) {
        const transport::ClockRoute route = transport::clock_route_of(settings);
        if (transport::run_clock_audio_test(s.clock_link, route, "voice")) {
            played_on_clock = true;
        } else {
            // Older firmware has no voice test: the clip goes out as speech.
            played_on_clock = static_cast<bool>(
                transport::prepare_clock_adpcm_clips(transport::DeliveryInstant::clock::now(), s.clock_link, route, made.adpcm));
        }
    }

    util::OrderedJson reply;
    // True as soon as the voice reached the clock or was heard here; `via` tells the two apart by
    // "local-cache".
    reply["ok"] = made.via.has_value() || played_on_mac;
    reply["via"] = made.via.value_or("local-cache");
    reply["lang"] = made.lang;
    reply["voice_used"] = made.voice_used;
    reply["text_used"] = made.text_used;
    reply["adpcm_bytes"] = made.adpcm.size();
    reply["duration_ms"] = made.duration_ms;
    reply["detail"] = made.detail;
    reply["played_on_mac"] = played_on_mac;
    reply["played_on_clock"] = played_on_clock;
    util::OrderedJson config_json;
    settings::to_json(config_json, stored);
    reply["device_config"] = std::move(config_json);
    return util::dump_json(reply);
}

void register_completion_voice_commands(CommandTable& table) {
    using K = ArgKind;
    // Both handlers may wait on speech synthesis and on the clock, and sync_completion_voice must
    // run from a pool task.
    constexpr auto async = CommandKind::asynchronous;
    table.add({"device_config_save_with_audio", async, {{"config", K::record}, {"retryVoiceSync", K::boolean}},
               device_config_save_with_audio});
    table.add({"synthesize_and_push_poetic_voice", async,
               {{"lang", K::text}, {"customText", K::text}, {"previewOnMac", K::boolean, true},
                {"testOnClock", K::boolean, true}},
               synthesize_and_push_poetic_voice});
}

}  // namespace vantrel::app::commands
