/*
 * Answers the shell's requests for settings, device state, locale and clip playback, and enters
 * the handlers in the command table. The reads turn current state into JSON. Saving is the long
 * path: the new record is stored first, and comparing it with the old one decides whether the
 * tray, the characters and the clock configuration are touched. The clock itself is left to a pool
 * task, so the answer does not wait for it.
 */
#include "app/shell_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <thread>

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "runtime/runtime.hpp"
#include "app/settings_sync.hpp"
#include "app/tray.hpp"
#include "platform/audio_player.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "util/path_metadata.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app {
namespace {

std::string trimmed(std::string_view text) { return util::trim_to_max_bytes(text, std::numeric_limits<std::size_t>::max()); }

// Case-sensitive and without trimming, so callers pass trimmed text: "cv_12" matches, " cv_12" and
// "CV_12" do not.
bool is_cloned_voice_id(const std::string& t) { return t.size() > 2 && t.compare(0, 3, "cv_") == 0; }

bool one_of(const std::string& v, std::initializer_list<std::string_view> options) {
    return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return v == o; });
}

}  // namespace

CommandOutcome get_settings(const CommandContext& ctx, const CommandArgs&) {
    return settings::write_settings_json(settings::settings_snapshot(ctx.state->settings));
}

// Each block compares one old field with the new one and skips its writes when they are equal, so
// an unrelated save keeps the clock's own choices. The blocks run in order on one audio record,
// and a later one may replace what an earlier one set: switching to the cloud mode while picking a
// first cloned voice "cv_7" gives SoundMode::human in the mode block, then SoundMode::cloned in
// the cloud voice block.
bool mirror_settings_into_device_config(const settings::DesktopSettings& old_s, const settings::DesktopSettings& new_s,
                                        settings::DeviceConfigV1& c) {
    using settings::SoundMode;
    using Mode = settings::EventSoundMode;
    bool applied = false;
    auto& audio = c.audio;
    // Both sides are normalised first, so two spellings of one UI language do not count as a
    // change.
    bool language_changed =
        settings::normalize_ui_language(old_s.language) != settings::normalize_ui_language(new_s.language);
    // A clock set to another language than the three UI languages keeps it.
    if (language_changed && one_of(c.system.ui_lang, {"zh-CN", "zh-TW", "en"})) {
        c.system.ui_lang = std::string(settings::normalize_clock_language(new_s.language));
        applied = true;
    }
    if (old_s.tts_mode != new_s.tts_mode) {
        if (new_s.tts_mode == settings::TtsMode::vantrel_cloud) {
            // This tests the id the clock configuration already holds; a newly chosen one is
            // stored further down.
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
        // A built-in id is brought to its normal form, while any other name is cut to 64 bytes.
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
            if (audio.sound_mode == SoundMode::mechanical) audio.sound_mode = SoundMode::human;
            if (audio.on_done_mode == Mode::chime || audio.on_done_mode == Mode::off) audio.on_done_mode = Mode::content;
        } else if (audio.on_done_mode == Mode::content || audio.on_done_mode == Mode::phrase ||
                   audio.on_done_mode == Mode::smart) {
            // The chime block runs later, so play_signature_on_done still has its old value here.
            // With content mode, a stored true and both switches turned off in one save, this
            // gives chime, which the next block turns into off.
            audio.on_done_mode = audio.play_signature_on_done ? Mode::chime : Mode::off;
        }
        applied = true;
    }
    if (old_s.auto_chime_on_stop != new_s.auto_chime_on_stop) {
        bool on = new_s.auto_chime_on_stop;
        audio.chime_before_voice = on;
        // Only chime and off trade places here; a spoken mode stays as it is.
        if (on && audio.on_done_mode == Mode::off) audio.on_done_mode = Mode::chime;
        if (!on && audio.on_done_mode == Mode::chime) audio.on_done_mode = Mode::off;
        audio.play_signature_on_done = on;
        applied = true;
    }
    return applied;
}

// A failed decode or save returns before anything else is touched. Once the record is stored, the
// results of the follow-up steps are discarded and the caller gets success.
CommandOutcome save_desktop_settings(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(settings::DesktopSettings decoded,
                args.get_record<settings::DesktopSettings>("settings", settings::desktop_settings_from_json));
    state::AppState& state = *ctx.state;

    // Sanitise, write the file and replace the live record, all or nothing.
    VANTREL_TRY(settings::SettingsSaveOutcome saved,
                settings::save_desktop_settings_record(state.settings, std::move(decoded)));
    const auto& old_s = saved.previous;
    const auto& new_s = saved.current;
    (void)state::emit_settings_changed(ctx.app, new_s);

    bool language_changed =
        settings::normalize_ui_language(old_s.language) != settings::normalize_ui_language(new_s.language);
    // The three flags together cover each field that mirror_settings_into_device_config compares.
    // A field added there needs a place here too, or a save that changes it alone never reaches
    // the mirror call.
    bool speech_changed = old_s.auto_tts_on_stop != new_s.auto_tts_on_stop || old_s.tts_mode != new_s.tts_mode ||
                          old_s.tts_voice != new_s.tts_voice || old_s.cloud_tts_voice != new_s.cloud_tts_voice ||
                          old_s.cloud_tts_provider != new_s.cloud_tts_provider;
    bool chime_changed = old_s.auto_chime_on_stop != new_s.auto_chime_on_stop;

    if (language_changed) {
        // The tray follows the new language (its entries reach the main
        // thread on their own, without waiting).
        refresh_tray_menu(state, new_s.language);
        // refresh_tray_menu leaves the status line out, so it is rebuilt here in the new language.
        tray_status_text(state, state.device_state.snapshot(), new_s.language);
        auto relocalized = state.characters.write([&](settings::CharacterStore& store) {
            std::optional<settings::CharacterStore> copy;
            if (settings::relocalize_builtin_profiles(store.profiles, new_s.language)) {
                copy = settings::clone_character_store(store);
                (void)settings::write_character_store_file(*copy);
            }
            return copy;
        });
        if (relocalized) (void)state::emit_characters_changed(ctx.app, *relocalized);
    }

    SettingsSyncInputs sync;
    if (language_changed || speech_changed || chime_changed) {
        // Counted as a save: a clock read already under way must not bring the
        // old values back.
        auto updated = state.device_config.mirror(
            [&](settings::DeviceConfigV1& config) { return mirror_settings_into_device_config(old_s, new_s, config); },
            state::DeviceConfigStore::Stamp::now);
        // The event reads *updated, so it has to go out before the value is moved away.
        if (updated) (void)state::emit_device_config(ctx.app, *updated);
        sync.updated_config = std::move(updated);
    }

    // After every successful save, changed or not, the clock follows.
    sync.route = transport::clock_route_of(new_s);
    sync.language = sync.updated_config ? sync.updated_config->system.ui_lang : new_s.language;
    // Without a runtime only the clock task is left out. The task holds its own copy of ctx.state
    // and owns sync, because it can run after this function has returned.
    if (ctx.runtime) {
        // Failures, thrown ones included (the pool drops them), are dropped.
        ctx.runtime->spawn_blocking([state = ctx.state, sync = std::move(sync)] { settings_device_sync(*state, sync); });
    }
    return json_null();
}

CommandOutcome get_device_state(const CommandContext& ctx, const CommandArgs&) {
    return transport::device_state_to_json(ctx.state->device_state.snapshot());
}

// Muting wins over any stored volume, and the 0 makes play_preview_on_mac succeed without starting
// a player.
unsigned preview_volume(const settings::DeviceConfigV1& config) {
    if (config.audio.muted) return 0;
    return std::min<unsigned>(config.audio.volume_pct, 100);
}

Status play_preview_on_mac(const std::string& path, unsigned volume_pct, PreviewFile file) {
    // Tested before the volume, so a missing file is an error even when nothing would play.
    if (auto meta = util::path_metadata(path); !meta) return make_error("Recording file missing: " + path);
    const bool remove = file == PreviewFile::remove_after_playback;
    // Holds its own copy of the path, since the thread below can outlive the caller's string. A
    // failed removal is ignored.
    auto remove_file = [path] {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    };
    // Silence counts as success; with no player to wait for, a temporary file is removed right
    // here.
    if (volume_pct == 0) {
        if (remove) remove_file();
        return {};
    }
    auto child = platform::start_audio_playback(path, volume_pct);
    if (!child) {
        if (remove) remove_file();
        return make_error("Failed launching afplay: " + child.error().text());
    }
    if (remove) {
        // The file goes once the player is done with it.
        std::thread([player = std::move(*child), remove_file]() mutable {
            // This blocks until the player ends, hence the separate thread. It is detached because
            // destroying a joinable std::thread ends the program.
            player.wait();
            remove_file();
        }).detach();
    }
    // Otherwise the handle goes out of scope here: the player runs on and is
    // reaped in the background when it ends.
    return {};
}

// Uses the default PreviewFile::keep, so the clip stays on disk. The answer comes once playback
// has started, not when it ends.
CommandOutcome play_voice_clip(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string wav_path, args.get<std::string>("wavPath"));
    auto volume = preview_volume(ctx.state->device_config.snapshot());
    VANTREL_TRY_STATUS(play_preview_on_mac(wav_path, volume));
    return json_null();
}

// The speech locale is derived from the detected UI language rather than detected separately.
CommandOutcome get_detected_system_locale(const CommandContext&, const CommandArgs&) {
    std::string ui(settings::detect_system_language());
    util::OrderedJson answer;
    answer["ui_locale"] = ui;
    answer["asr_locale"] = settings::speech_locale_for_language(ui);
    return util::dump_json(answer);
}

// The argument names declared here must match the text the handlers look up in args: "wavPath" and
// "settings".
void register_shell_commands(CommandTable& table) {
    using K = ArgKind;
    table.add({"get_detected_system_locale", CommandKind::immediate, {}, get_detected_system_locale});
    table.add({"get_device_state", CommandKind::immediate, {}, get_device_state});
    table.add({"get_settings", CommandKind::immediate, {}, get_settings});
    table.add({"play_voice_clip", CommandKind::immediate, {{"wavPath", K::text}}, play_voice_clip});
    table.add({"save_desktop_settings", CommandKind::immediate, {{"settings", K::record}}, save_desktop_settings});
}

}  // namespace vantrel::app
