/*
 * Takes a settings record from the page through all that depends on it. save_desktop_settings
 * first saves the record, then compares the previous with the current one to see what else must
 * follow: tray, companions, clock configuration. mirror_settings_into_device_config does the
 * translation into the clock's terms and touches only the configuration it is given. The clock
 * itself comes last, on the runtime's pool, with inputs gathered on the way. Only a failed save is
 * reported to the caller; later failures are dropped.
 */
#include "app/desktop_settings/settings_save.hpp"

#include <algorithm>
#include <limits>

#include "app/desktop_settings/settings_sync.hpp"
#include "app/tray.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "runtime/runtime.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "util/text.hpp"

namespace vantrel::app::desktop_settings {
namespace {

// Trims only: with the largest possible limit nothing is cut off.
std::string trimmed(std::string_view text) { return util::trim_to_max_bytes(text, std::numeric_limits<std::size_t>::max()); }

// The test is exact and starts at the first character, so callers pass trimmed text: " cv_1" would
// not match.
bool is_cloned_voice_id(const std::string& t) { return t.size() > 2 && t.compare(0, 3, "cv_") == 0; }

bool one_of(const std::string& v, std::initializer_list<std::string_view> options) {
    return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return v == o; });
}

}  // namespace

// Each step acts only on a difference between the old and new settings, so values set for the
// clock alone survive a save that did not touch them. The steps run in order on one record, and
// later ones see what earlier ones wrote.
bool mirror_settings_into_device_config(const settings::DesktopSettings& old_s, const settings::DesktopSettings& new_s,
                                        settings::DeviceConfigV1& c) {
    using settings::SoundMode;
    using Mode = settings::EventSoundMode;
    // Tells that a step ran, even where it wrote the value that was already there.
    bool applied = false;
    auto& audio = c.audio;
    // Compared in normalised form, so two spellings of one UI language are no change.
    bool language_changed =
        settings::normalize_ui_language(old_s.language) != settings::normalize_ui_language(new_s.language);
    // A clock set to another language than the three UI languages keeps it.
    if (language_changed && one_of(c.system.ui_lang, {"zh-CN", "zh-TW", "en"})) {
        c.system.ui_lang = std::string(settings::normalize_clock_language(new_s.language));
        applied = true;
    }
    if (old_s.tts_mode != new_s.tts_mode) {
        if (new_s.tts_mode == settings::TtsMode::vantrel_cloud) {
            // Judged by the id still in the clock configuration, because cloud_tts_voice is
            // handled further down. If both change in one save and the new id is cv_1, this sets
            // human at first and the later step makes it cloned.
            if (is_cloned_voice_id(trimmed(audio.tts_voice_id))) {
                audio.sound_mode = SoundMode::cloned;
            } else {
                audio.sound_mode = SoundMode::human;
                audio.voice_engine = settings::VoiceEngine::cloud;
            }
        } else {
            audio.sound_mode = SoundMode::human;
            audio.voice_engine = settings::VoiceEngine::system;
        }
        applied = true;
    }
    if (old_s.tts_voice != new_s.tts_voice) {
        auto t = trimmed(new_s.tts_voice);
        // Built-in ids are stored in their normal form; any other name is cut to at most 64 bytes.
        audio.system_voice_name =
            settings::is_builtin_voice_id(t) ? settings::normalize_builtin_voice_id(t) : util::trim_to_max_bytes(t, 64);
        applied = true;
    }
    if (old_s.cloud_tts_voice != new_s.cloud_tts_voice) {
        auto t = trimmed(new_s.cloud_tts_voice);
        audio.tts_voice_id = util::trim_to_max_bytes(t, 128);
        if (is_cloned_voice_id(t)) audio.sound_mode = SoundMode::cloned;
        applied = true;
    }
    if (old_s.cloud_tts_provider != new_s.cloud_tts_provider) {
        audio.tts_provider_id = util::trim_to_max_bytes(new_s.cloud_tts_provider, 64);
        applied = true;
    }
    if (old_s.auto_tts_on_stop != new_s.auto_tts_on_stop) {
        if (new_s.auto_tts_on_stop) {
            // Turning speech on moves away only from mechanical sound and from chime or off; a
            // phrase or smart mode chosen before is kept.
            if (audio.sound_mode == SoundMode::mechanical) audio.sound_mode = SoundMode::human;
            if (audio.on_done_mode == Mode::chime || audio.on_done_mode == Mode::off) audio.on_done_mode = Mode::content;
        } else if (audio.on_done_mode == Mode::content || audio.on_done_mode == Mode::phrase ||
                   audio.on_done_mode == Mode::smart) {
            // This reads play_signature_on_done before the chime step below can change it. If both
            // switches go off in one save while it is true, content becomes chime here and the
            // chime step then turns chime into off.
            audio.on_done_mode = audio.play_signature_on_done ? Mode::chime : Mode::off;
        }
        applied = true;
    }
    if (old_s.auto_chime_on_stop != new_s.auto_chime_on_stop) {
        bool on = new_s.auto_chime_on_stop;
        // The chime switch moves on_done_mode only between chime and off. With content, phrase or
        // smart the mode stays, and only chime_before_voice and play_signature_on_done follow the
        // switch.
        audio.chime_before_voice = on;
        if (on && audio.on_done_mode == Mode::off) audio.on_done_mode = Mode::chime;
        if (!on && audio.on_done_mode == Mode::chime) audio.on_done_mode = Mode::off;
        audio.play_signature_on_done = on;
        applied = true;
    }
    return applied;
}

Status save_desktop_settings(const std::shared_ptr<state::AppState>& shared, const platform::EventSink& app,
                             runtime::Runtime* runtime, settings::DesktopSettings decoded) {
    state::AppState& state = *shared;

    // Sanitise, write the file and replace the live record, all or nothing.
    VANTREL_TRY(settings::SettingsSaveOutcome saved,
                settings::save_desktop_settings_record(state.settings, std::move(decoded)));
    // Both sides come from the save: the record it replaced and the one now live. decoded has been
    // moved from, and it was not yet sanitised.
    const auto& old_s = saved.previous;
    const auto& new_s = saved.current;
    (void)state::emit_settings_changed(app, new_s);

    bool language_changed =
        settings::normalize_ui_language(old_s.language) != settings::normalize_ui_language(new_s.language);
    // Together the three flags must cover each field that mirror_settings_into_device_config
    // compares. A field added there but not here would not reach the clock configuration when it
    // changes alone.
    bool speech_changed = old_s.auto_tts_on_stop != new_s.auto_tts_on_stop || old_s.tts_mode != new_s.tts_mode ||
                          old_s.tts_voice != new_s.tts_voice || old_s.cloud_tts_voice != new_s.cloud_tts_voice ||
                          old_s.cloud_tts_provider != new_s.cloud_tts_provider;
    bool chime_changed = old_s.auto_chime_on_stop != new_s.auto_chime_on_stop;

    if (language_changed) {
        // The tray follows the new language (its entries reach the main
        // thread on their own, without waiting).
        refresh_tray_menu(state, new_s.language);
        tray_status_text(state, state.device_state.snapshot(), new_s.language);
        // Profiles are changed in place and a copy is made only if something changed. The copy
        // serves the file and, once the write has returned, the event. A failed file write is
        // ignored, so the new texts still hold in memory.
        auto relocalized = state.characters.write([&](settings::CharacterStore& store) {
            std::optional<settings::CharacterStore> copy;
            if (settings::relocalize_builtin_profiles(store.profiles, new_s.language)) {
                copy = settings::clone_character_store(store);
                (void)settings::write_character_store_file(*copy);
            }
            return copy;
        });
        if (relocalized) (void)state::emit_characters_changed(app, *relocalized);
    }

    SettingsSyncInputs sync;
    if (language_changed || speech_changed || chime_changed) {
        // Counted as a save: a clock read already under way must not bring the
        // old values back.
        auto updated = state.device_config.mirror(
            [&](settings::DeviceConfigV1& config) { return mirror_settings_into_device_config(old_s, new_s, config); },
            state::DeviceConfigStore::Stamp::now);
        // Announced before the move on the next line, after which updated must not be read.
        if (updated) (void)state::emit_device_config(app, *updated);
        sync.updated_config = std::move(updated);
    }

    // After every successful save, changed or not, the clock follows.
    sync.route = transport::clock_route_of(new_s);
    // A mirrored configuration has the last word on the language: if the clock is set to ja and a
    // save changes the speech settings, the sync gets ja and not the desktop's language.
    sync.language = sync.updated_config ? sync.updated_config->system.ui_lang : new_s.language;
    // Without a runtime the clock is not synced, yet the save still succeeds. The task holds its
    // own shared_ptr, because it can outlast this call and the plain reference taken at the top
    // would not keep the state alive.
    if (runtime) {
        // Failures, thrown ones included (the pool drops them), are dropped.
        runtime->spawn_blocking([shared, sync = std::move(sync)] { settings_device_sync(*shared, sync); });
    }
    return {};
}

}  // namespace vantrel::app::desktop_settings
