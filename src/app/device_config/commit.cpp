/*
 * Carries one configuration save through in a fixed order: complete the record, push it to the
 * clock, store it, then bring the tray, characters, settings and cloud in line. The later steps
 * work from the record the push produced, not from the caller's, so they follow the clock's view
 * when it answered. The mirrors compare it with the record stored before the save to notice a
 * changed language. Once the clip has been checked, a failed push does not end the commit, but a
 * failed store does.
 */
#include "app/device_config/commit.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/cloud/devices.hpp"
#include "app/tray.hpp"
#include "app/voice/completion_voice.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/music_clip.hpp"
#include "platform/tray.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/persona/language_sync.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app::device_config {

using settings::CharacterStore;
using settings::DesktopSettings;
using settings::DeviceConfigV1;

namespace {

// The firmware variant for which the persona is kept from the record sent.
constexpr std::string_view kParloClock = "parlo-clock";

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// The three languages the desktop's own texts exist in.
bool is_ui_language_code(std::string_view lang) { return lang == "zh-CN" || lang == "zh-TW" || lang == "en"; }

// What a push the clock took gives back: its view of the configuration, with
// what only the desktop keeps (the imported clip, the persona on the
// conversational firmware, the clip sizes) taken from the record sent.
DeviceConfigV1 record_taken_by_clock(transport::DeviceConfigPushResult pushed, const DeviceConfigV1& record,
                                     const transport::DeviceState& state) {
    // The clock's answer is the base and the desktop's own parts are laid over it, so a value the
    // clock adjusted is the one that gets stored.
    DeviceConfigV1 r = std::move(pushed.config);
    r.imported_chime = record.imported_chime;
    // The commit drops a clip whose sound is not "custom", so the two have to agree here as well,
    // whatever sound name the clock gave back.
    if (r.imported_chime) r.audio.signature_sound = "custom";
    // That firmware answers with its own persona; the one the user saved wins.
    if (state.fw_variant == kParloClock) {
        r.persona.avatar_id = record.persona.avatar_id;
        r.persona.custom_name = record.persona.custom_name;
        r.persona.custom_names = record.persona.custom_names;
    }
    // A size the clock reports wins; the one sent fills in only where the answer has none.
    if (!r.signature_adpcm_bytes) r.signature_adpcm_bytes = record.signature_adpcm_bytes;
    if (!r.custom_voice_bytes) r.custom_voice_bytes = record.custom_voice_bytes;
    r.sync_via = std::move(pushed.via);
    r.synced_from_device = true;
    r.updated_at = util::local_timestamp_iso();
    // The merged record is a new combination, so it goes through apply_device_config again
    // although the record sent had already done so.
    return settings::apply_device_config(std::move(r));
}

// The clock did not take the whole configuration: the parts older firmware
// understands go separately, each on its own; their outcomes do not matter.
void send_parts_separately(const state::AppState& s, const transport::ClockRoute& route, const DeviceConfigV1& record,
                           const transport::DeviceState& state) {
    (void)transport::sync_language_to_clock(
        s.clock_link, transport::clock_language_sync_inputs(record.system.ui_lang, route, state));
    (void)transport::push_agent_config(s.clock_link, route, record.audio.volume_pct, record.audio.muted);
    // Only the avatar's id and one resolved display name go out here, not the names kept per
    // language.
    const util::Json persona{{"avatar_id", record.persona.avatar_id},
                             {"avatar_name", transport::persona_display_name(record)}};
    // A single reading supplies both the seconds and the offset, so the two belong to the same
    // moment.
    const util::TimeWithOffset now = util::now_with_tz_offset();
    (void)transport::send_clock_mcp(s.clock_link, route,
                                    transport::build_set_persona_payload(persona, now.unix_seconds, now.tz_offset_min));
}

// The character store follows the companion of the configuration: the active
// avatar, built-in texts in a new UI language, and the companion's nickname.
// Changes the current store under its write rule; gives the store to announce
// when anything changed.
std::optional<CharacterStore> mirror_into_characters(state::AppState& s, const DeviceConfigV1& f,
                                                     const DeviceConfigV1& previous) {
    return s.characters.write([&](CharacterStore& live) -> std::optional<CharacterStore> {
        bool changed = false;
        if (live.active_avatar_id != f.persona.avatar_id) {
            live.active_avatar_id = f.persona.avatar_id;
            changed = true;
        }
        const std::string& ui = f.system.ui_lang;
        // The order of the tests matters, because the last one may rewrite the profiles while it
        // is evaluated. Going from "en" to "zh-CN" reaches it; saving "zh-CN" again does not, and
        // neither does a switch to "fr".
        if (is_ui_language_code(ui) && ui != previous.system.ui_lang &&
            settings::relocalize_builtin_profiles(live.profiles, ui))
            changed = true;
        const std::string name = transport::persona_display_name(f);
        // While a local role is active, the nicknames of the profiles are left alone.
        if (!settings::active_local_role(live)) {
            auto profile = std::find_if(live.profiles.begin(), live.profiles.end(),
                                        [&](const settings::CharacterProfile& p) { return p.id == f.persona.avatar_id; });
            if (profile != live.profiles.end()) {
                const auto named = f.persona.custom_names.find(ui);
                // A name counts as the user's when either the entry for this UI language or the
                // general custom name holds more than white space. With a blank entry for "en" and
                // the custom name "Sunny", the second test still makes this true.
                const bool user_named =
                    (named != f.persona.custom_names.end() && !util::trim_unicode(named->second).empty()) ||
                    !util::trim_unicode(f.persona.custom_name).empty();
                std::optional<std::string> nickname;
                // A user's name is taken in the resolved form that persona_display_name gives.
                // Without one the avatar's built-in name is used, and for a UI language outside
                // the three the nickname stays as it is.
                if (user_named) nickname = name;
                else if (is_ui_language_code(ui)) nickname = settings::avatar_display_name(f.persona.avatar_id, ui);
                if (nickname && profile->nickname != *nickname) {
                    profile->nickname = std::move(*nickname);
                    changed = true;
                }
            }
        }
        if (!changed) return std::nullopt;
        // Reached only after a real change, so an unchanged store is neither normalized nor
        // written to disk.
        settings::normalize_character_store_for_system_language(live);
        (void)settings::write_character_store_file(live);  // memory and event follow all the same
        // The caller sends the event after the write has ended, so it gets a copy of its own
        // instead of a reference to the live store.
        return settings::clone_character_store(live);
    });
}

// What is left for the caller once the settings write has ended: announce the record and renew the
// tray texts. A changed language also counts as a changed record, so `language_changed` is never
// set without `changed`.
struct SettingsMirror {
    std::optional<DesktopSettings> changed;  // the record to announce
    bool language_changed = false;
};

// The speech voice, automatic sounds and UI language of the settings follow
// the configuration. Only these members change, on the current record, so
// a settings save made while the clock was being asked survives.
SettingsMirror mirror_into_settings(state::AppState& s, const DeviceConfigV1& f, const DeviceConfigV1& previous) {
    SettingsMirror out;
    s.settings.write([&](DesktopSettings& live) {
        bool dirty = false;
        // Assigns only on a difference, so a commit that alters none of these members leaves
        // `dirty` false and causes neither a file write nor an event.
        auto assign = [&dirty](auto& member, auto value) {
            if (member == value) return;
            member = std::move(value);
            dirty = true;
        };
        const auto& audio = f.audio;
        using settings::SoundMode;
        using Mode = settings::EventSoundMode;
        const SoundMode sound = audio.sound_mode.value_or(SoundMode::human);
        // Cloned sound selects the cloud voice whatever the engine says: cloned with another
        // engine still gives vantrel_cloud, while human with that same engine gives macos. An
        // absent sound mode counts as human.
        const bool cloud = sound == SoundMode::cloned || audio.voice_engine == settings::VoiceEngine::cloud;
        assign(live.tts_mode, util::TextEnum<settings::TtsMode>(cloud ? settings::TtsMode::vantrel_cloud
                                                                       : settings::TtsMode::macos));
        const std::string voice = trimmed(audio.system_voice_name);
        // Clearing the system voice resets the setting to "auto", whereas a blank cloud voice or
        // provider id below leaves the stored one untouched.
        assign(live.tts_voice, voice.empty() ? std::string("auto") : voice);
        if (std::string id = trimmed(audio.tts_voice_id); !id.empty()) assign(live.cloud_tts_voice, std::move(id));
        if (std::string provider = trimmed(audio.tts_provider_id); !provider.empty())
            assign(live.cloud_tts_provider, std::move(provider));
        assign(live.auto_chime_on_stop, audio.play_signature_on_done);
        bool speak_on_stop = false;
        // Mechanical sound keeps speech off even when play_poetic_voice_on_done is set. Otherwise
        // an absent on_done_mode counts as phrase and turns speech on, and a mode outside the
        // three tested speaks only if play_poetic_voice_on_done is true.
        if (sound != SoundMode::mechanical) {
            const Mode mode = audio.on_done_mode.value_or(Mode::phrase);
            speak_on_stop = mode == Mode::content || mode == Mode::phrase || mode == Mode::smart ||
                            audio.play_poetic_voice_on_done;
        }
        assign(live.auto_tts_on_stop, speak_on_stop);
        const std::string& ui = f.system.ui_lang;
        // The language is taken over only when this commit changed it. If the configuration said
        // "en" before and still does while the settings say "zh-TW", the settings keep "zh-TW";
        // without the first test, a mere volume change would overwrite that choice.
        if (ui != previous.system.ui_lang && is_ui_language_code(ui) && ui != live.language) {
            live.language = ui;
            // The speech locale has to move with the language; left alone, it would still belong
            // to the old one.
            live.asr_locale = settings::speech_locale_for_language(ui);
            dirty = true;
            out.language_changed = true;
        }
        if (!dirty) return;
        // Sanitized before the write and the copy, so that file, memory and event carry the same
        // record.
        live = settings::sanitize_desktop_settings(std::move(live));
        (void)settings::write_settings_file(live);  // memory and event follow all the same
        out.changed = live;
    });
    return out;
}

}  // namespace

Result<CommittedDeviceConfig> commit_device_config_counted(state::AppState& s, const platform::EventSink& app,
                                                           runtime::Runtime* runtime, DeviceConfigV1 config) {
    // Snapshots only: no lock is held across the clock exchange below.
    const DeviceConfigV1 previous = s.device_config.snapshot();
    const DesktopSettings settings_now = settings::settings_snapshot(s.settings);
    const transport::DeviceState state = s.device_state.snapshot();

    DeviceConfigV1 record = settings::apply_device_config(std::move(config));
    // A clip left over from an earlier choice is dropped here, so it is neither decoded nor able
    // to make the save fail.
    if (record.audio.signature_sound != "custom") {
        record.imported_chime.reset();
    } else if (record.imported_chime) {
        // The decoded clip is not used further: decoding serves as the check, made before the push
        // so that a bad clip leaves the clock and the stored record as they were.
        auto clip = media::decode_music_clip(*record.imported_chime);
        if (!clip) return std::move(clip).error();
    }
    if (record.device.device_id.empty()) record.device.device_id = transport::device_id_from_mac(state.device_mac);
    const settings::ClipCacheSizes sizes = settings::clip_cache_sizes();
    // Sizes already in the record win over the cached ones. They have to be filled in before the
    // push, because record_taken_by_clock falls back on them.
    if (!record.signature_adpcm_bytes) record.signature_adpcm_bytes = sizes.signature;
    if (!record.custom_voice_bytes) record.custom_voice_bytes = sizes.voice;
    record.updated_at = util::local_timestamp_iso();

    // A new voice identity: the clip on the clock is no longer current.
    if (voice::own_completion_voice_key(previous) != voice::own_completion_voice_key(record))
        s.synced_completion_voice_key.set(std::nullopt);

    const transport::ClockRoute route = transport::clock_route_of(settings_now);
    DeviceConfigV1 committed;
    if (auto pushed = transport::push_device_config(s.clock_link, route, record)) {
        committed = record_taken_by_clock(std::move(*pushed), record, state);
    } else {
        // Tried only if the clock was connected when the commit began. Even if the clock takes
        // every part, the record stays marked as cached.
        if (state.connected) send_parts_separately(s, route, record, state);
        committed = std::move(record);
        committed.sync_via = "cache";
        committed.synced_from_device = false;
    }

    // A failure returns here, before the tray, characters, settings or cloud are touched, so none
    // of them follows a configuration that was not stored.
    VANTREL_TRY(const state::DeviceConfigStore::Revision revision, s.device_config.commit(committed));
    (void)state::emit_device_config(app, committed);

    // The entry may be absent. It shows the committed value, which is the clock's own when the
    // clock answered.
    if (auto item = s.tray_mute_item.get()) (void)item->set_checked(committed.audio.muted);

    if (auto store = mirror_into_characters(s, committed, previous)) (void)state::emit_characters_changed(app, *store);

    const SettingsMirror mirrored = mirror_into_settings(s, committed, previous);
    // The tray texts depend on the UI language, so they are renewed only when the settings took
    // over a new one.
    if (mirrored.language_changed) {
        refresh_tray_menu(s, committed.system.ui_lang);
        tray_status_text(s, state, committed.system.ui_lang);
    }
    if (mirrored.changed) (void)state::emit_settings_changed(app, *mirrored.changed);

    // Has to come before the return, which moves `committed` away.
    cloud::start_cloud_device_sync(runtime, s, committed);
    return CommittedDeviceConfig{std::move(committed), previous, revision};
}

Result<DeviceConfigV1> commit_device_config(state::AppState& state, const platform::EventSink& app,
                                            runtime::Runtime* runtime, DeviceConfigV1 config) {
    // For callers that need neither the previous record nor the revision: the same commit, with
    // only the stored record handed on.
    VANTREL_TRY(CommittedDeviceConfig done, commit_device_config_counted(state, app, runtime, std::move(config)));
    return std::move(done.config);
}

}  // namespace vantrel::app::device_config
