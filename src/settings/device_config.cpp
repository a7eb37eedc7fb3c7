/*
 * Builds, reads, saves and loads the desktop's copy of the clock's configuration. The readers
 * start from a base record and lay the JSON members over it, so the base decides what a missing
 * member means. Loading goes from file text through the strict parser to a record, falls back to
 * seeded or plain defaults, and ends in apply_device_config. Saving normalises first, checks the
 * size of the wire value, and only then writes the larger file form, under rules built on the same
 * reader that loading uses.
 */
#include "settings/device_config.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include "settings/builtin_companions.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "util/path_metadata.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::settings {
namespace {

using util::Json;
using util::OrderedJson;
namespace fs = std::filesystem;

}  // namespace

// --- Defaults

std::int32_t local_tz_offset_min(const util::UtcOffsetSource& source) {
    const std::time_t now = std::time(nullptr);
    // std::time reports failure as -1; the source is then asked about second 0 instead of a
    // negative time.
    const std::int64_t seconds = now < 0 ? 0 : static_cast<std::int64_t>(now);
    // An empty source is treated like one that fails, so it is never called.
    const std::optional<long> offset = source ? source(seconds) : std::nullopt;
    if (!offset) return 480;
    // 20700 s gives 345 minutes and -12600 s gives -210; an odd -90 s gives -1, not -2. The clamp
    // below turns 54000 s, which is 900 minutes, into 840.
    const long minutes = *offset / 60;  // truncates toward zero
    return static_cast<std::int32_t>(std::clamp<long>(minutes, -720, 840));
}

DeviceIdentityV1 default_device_identity() { return {}; }

// Only the language and the offset are looked up; brightness and the 24-hour flag keep their
// member initialisers.
DeviceSystemConfigV1 default_device_system_config(const util::UtcOffsetSource& source) {
    DeviceSystemConfigV1 s;
    s.ui_lang = std::string(detect_system_language());
    s.tz_offset_min = local_tz_offset_min(source);
    return s;
}

DeviceControlsConfigV1 default_device_controls_config() { return {}; }
DevicePersonaConfigV1 default_device_persona_config() { return {}; }
DeviceAudioConfigV1 default_device_audio_config() { return {}; }

DeviceConfigV1 default_device_config(const util::UtcOffsetSource& source) {
    DeviceConfigV1 c;
    c.system = default_device_system_config(source);
    return c;
}

DeviceConfigV1 device_config_snapshot(const util::Guarded<DeviceConfigV1>& live) { return live.snapshot(); }

// --- JSON forms

void to_json(OrderedJson& j, const DeviceConfigV1& c) { j = util::write_members<OrderedJson>(c, kDeviceConfigMembers); }

// Appends to `out` without clearing it, so text already there stays in front.
void write_device_config_json(const DeviceConfigV1& config, std::string& out) {
    out += util::dump_json(OrderedJson(config));
}

std::string device_config_to_json_string(const DeviceConfigV1& config) {
    std::string out;
    write_device_config_json(config, out);
    return out;
}

std::string device_config_file_text(const DeviceConfigV1& config) {
    // Non-ASCII text is written as it is, and invalid UTF-8 is replaced instead of making dump
    // throw, so a bad string can't abort a save with an exception.
    return OrderedJson(config).dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

Json device_config_to_wire_value(const DeviceConfigV1& config) {
    Json j = util::write_members<Json>(apply_device_config(config), kDeviceConfigMembers);
    // The table marks the optional members at compile time, so one added with omit_when_absent
    // stays off the wire without a change here. Erasing a name that was not written does nothing.
    util::for_each_entry(kDeviceConfigMembers, [&](const auto& m) {
        if constexpr (std::decay_t<decltype(m)>::optional) j.erase(std::string(m.name));
    });
    return j;
}

fs::path device_config_path() { return app_data_dir() / kDeviceConfigFileName; }

Status save_device_config_file(const DeviceConfigV1& config) { return save_device_config_file(config, device_config_path()); }

namespace {

// The two tests load_device_config makes on a text, in the same order. Keep them in step, or the
// writer could accept a file that the next start rejects.
bool device_config_text_usable(std::string_view text) {
    return util::is_valid_utf8(text) && read_device_config_json(text).ok();
}

// One bound for the writer and the loader.
constexpr util::DataFileRules kDeviceConfigFileRules{kMaxDeviceConfigFileBytes, &device_config_text_usable};

}  // namespace

Status save_device_config_file(const DeviceConfigV1& config, const fs::path& path) {
    // A bare file name has no parent, and then there is no directory to prepare.
    if (path.has_parent_path()) {
        if (auto st = util::ensure_private_dir(path.parent_path()); !st)
            return make_error("Failed creating " + path.parent_path().string() + ": " + st.error().text());
    }
    // The file text is made from this copy, while device_config_to_wire_value normalises it once
    // more; the two agree only as long as a second pass changes nothing.
    const DeviceConfigV1 normalized = apply_device_config(config);
    const std::string wire = util::dump_json(device_config_to_wire_value(normalized));
    // The limit is on the compact wire value, not on the file: an imported clip doesn't count, as
    // optional members are left out. 16384 bytes pass, 16385 are refused before the file is
    // touched.
    if (wire.size() > kDeviceConfigWireLimit)
        return make_error("DeviceConfigV1 exceeds " + std::to_string(kDeviceConfigWireLimit) + " bytes limit (" +
                          std::to_string(wire.size()) + " B)");
    // The code is passed on with the new text, so callers can still recognise util::kFileTooLarge.
    if (auto st = util::write_data_file(path, device_config_file_text(normalized), kDeviceConfigFileRules); !st)
        return make_error(st.error().code(), "Failed to write device_config.json: " + st.error().text());
    return {};
}

// --- Readers

namespace {

// The audio section as the readers start from it: text members that the
// normalisation derives from their neighbours read as empty when missing.
DeviceAudioConfigV1 audio_reading_base() {
    // Without the clearing, a default such as "double_beep" would look like a choice made in the
    // file, and the normalisation could not derive the member. Members not listed keep their
    // ordinary defaults, such as volume 75.
    DeviceAudioConfigV1 a = default_device_audio_config();
    for (std::string* s : {&a.tts_voice_id, &a.tts_provider_id, &a.sfx_prompt, &a.confirm_alert_sound,
                           &a.confirm_custom_text, &a.notify_custom_text})
        s->clear();
    a.sound_mode.reset();
    a.voice_engine.reset();
    a.on_done_mode.reset();
    a.on_confirm_mode.reset();
    a.on_notify_mode.reset();
    a.partner_mode = PartnerMode::none;
    return a;
}

}  // namespace

// The first argument supplies the members that the value lacks; the section readers below work the
// same way and differ in base and table.
Result<DeviceIdentityV1> device_identity_from_value(const Json& value) {
    return util::read_record_value(default_device_identity(), value, kDeviceIdentityMembers);
}

Result<DeviceSystemConfigV1> device_system_config_from_value(const Json& value) {
    // The defaults ask the system for its language and zone: not for a value
    // that can't be read anyway.
    if (!value.is_object() && !value.is_array())
        return util::read_record_value(DeviceSystemConfigV1{}, value, kDeviceSystemMembers);
    return util::read_record_value(default_device_system_config(), value, kDeviceSystemMembers);
}

Result<DeviceControlsConfigV1> device_controls_config_from_value(const Json& value) {
    return util::read_record_value(default_device_controls_config(), value, kDeviceControlsMembers);
}

Result<DevicePersonaConfigV1> device_persona_config_from_value(const Json& value) {
    return util::read_record_value(default_device_persona_config(), value, kDevicePersonaMembers);
}

Result<DeviceAudioConfigV1> device_audio_config_from_value(const Json& value) {
    return util::read_record_value(audio_reading_base(), value, kDeviceAudioMembers);
}

Result<DeviceConfigV1> device_config_from_value(const Json& value) {
    // Same shortcut as in device_system_config_from_value: a null, number or string never reaches
    // the system lookups.
    if (!value.is_object() && !value.is_array())
        return util::read_record_value(DeviceConfigV1{}, value, kDeviceConfigMembers);
    DeviceConfigV1 base = default_device_config();
    // Replaces the default audio section, so a missing audio member reads the same here as in
    // device_audio_config_from_value.
    base.audio = audio_reading_base();
    return util::read_record_value(std::move(base), value, kDeviceConfigMembers);
}

Result<DeviceConfigV1> read_device_config_json(std::string_view text) {
    auto parsed = util::parse_json_strict(text, {.map_members = kDeviceConfigMapMembers});
    if (!parsed) return std::move(parsed).error();
    return device_config_from_value(*parsed);
}

// --- Start-up load

namespace {

// A setting that names a voice or provider; blank and "auto" leave the choice open.
std::optional<std::string> chosen_setting(std::string_view value, std::size_t limit) {
    // The trimmed view only decides whether there is a choice, so " AUTO " gives none; the limit
    // is applied to the original value.
    const std::string_view t = util::trim_unicode(value);
    if (t.empty() || util::equals_ignore_ascii_case(t, "auto")) return std::nullopt;
    return util::trim_to_max_bytes(value, limit);
}

// Without a cache file the member keeps its value, which may be the size read from
// device_config.json.
void fill_clip_size(std::optional<std::uint64_t>& member, const fs::path& cache) {
    if (auto meta = util::path_metadata(cache)) member = meta->len;
}

}  // namespace

DeviceConfigV1 seeded_device_config(const DesktopSettings& settings, std::string_view active_avatar_id) {
    // Starts from the full defaults, not from audio_reading_base, so whatever the settings leave
    // open has a concrete value.
    DeviceConfigV1 c = default_device_config();
    c.system.ui_lang = std::string(normalize_clock_language(settings.language));
    if (settings.tts_mode == TtsMode::vantrel_cloud) c.audio.voice_engine = VoiceEngine::cloud;
    if (auto voice = chosen_setting(settings.tts_voice, 64)) c.audio.system_voice_name = *voice;
    if (auto voice = chosen_setting(settings.cloud_tts_voice, 128)) {
        c.audio.tts_voice_id = *voice;
        // An id such as "vc_12" selects the cloned sound and the cloud engine even when tts_mode
        // is not vantrel_cloud.
        if (voice->size() >= 3 && voice->compare(0, 3, "vc_") == 0) {
            c.audio.sound_mode = SoundMode::cloned;
            c.audio.voice_engine = VoiceEngine::cloud;
        }
    }
    if (auto provider = chosen_setting(settings.cloud_tts_provider, 64)) c.audio.tts_provider_id = *provider;
    c.audio.chime_before_voice = settings.auto_chime_on_stop;
    // When the setting is off, the default `phrase` stays; it doesn't turn the event off.
    if (settings.auto_tts_on_stop) c.audio.on_done_mode = EventSoundMode::content;
    c.persona.avatar_id = normalize_avatar_id(active_avatar_id);
    return c;
}

DeviceConfigV1 load_device_config(const DesktopSettings& settings, std::string_view active_avatar_id) {
    return load_device_config(settings, active_avatar_id, device_config_path());
}

DeviceConfigV1 load_device_config(const DesktopSettings& settings, std::string_view active_avatar_id,
                                  const fs::path& path) {
    // Nothing is moved or rewritten here: an unusable file stays until the
    // next save replaces it (keeping a copy of it first).
    DeviceConfigV1 config;
    auto text = util::read_file_bounded(path, kDeviceConfigFileRules.max_bytes);
    // A file over the size bound or with invalid UTF-8 counts as unreadable and gets the seeded
    // record, just like a missing one.
    if (!text || !util::is_valid_utf8(*text)) {
        config = seeded_device_config(settings, active_avatar_id);
    } else if (auto read = read_device_config_json(*text)) {
        config = std::move(*read);
    } else {
        config = default_device_config();
    }
    // Filled after reading, so the sizes of the clips now in the cache replace those stored in the
    // file. Normalisation comes last and covers all three origins of the record.
    fill_clip_size(config.signature_adpcm_bytes, signature_sound_cache_path());
    fill_clip_size(config.custom_voice_bytes, poetic_voice_cache_path());
    return apply_device_config(std::move(config));
}

DeviceConfigV1 load_device_config_at_startup(const DesktopSettings& settings, std::string_view active_avatar_id) {
    const fs::path path = device_config_path();
    // load_device_config returns only a record and doesn't tell which branch produced it, so the
    // file is looked for here, before the save below can create it.
    const bool existed = static_cast<bool>(util::path_metadata(path));
    DeviceConfigV1 config = load_device_config(settings, active_avatar_id, path);
    // If this write fails, the start goes on with the record in memory, and the next start finds
    // no file and tries again.
    if (!existed) (void)save_device_config_file(config, path);
    return config;
}

// The notes, timbre and tempo belong to the audio section and go to the clock with it;
// imported_chime sits at the top level, where device_config_to_wire_value drops it.
media::CustomChime custom_chime_of(const DeviceConfigV1& config) {
    media::CustomChime custom;
    custom.custom_signature_notes = config.audio.custom_signature_notes;
    custom.custom_signature_timbre = config.audio.custom_signature_timbre;
    custom.custom_signature_tempo_ms = config.audio.custom_signature_tempo_ms;
    custom.imported_chime = config.imported_chime;
    return custom;
}

}  // namespace vantrel::settings
