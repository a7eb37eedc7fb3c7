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
#include "settings/record_reader.hpp"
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
    const std::int64_t seconds = now < 0 ? 0 : static_cast<std::int64_t>(now);
    const std::optional<long> offset = source ? source(seconds) : std::nullopt;
    if (!offset) return 480;
    const long minutes = *offset / 60;  // truncates toward zero
    return static_cast<std::int32_t>(std::clamp<long>(minutes, -720, 840));
}

DeviceIdentityV1 default_device_identity() { return {}; }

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

namespace {

template <class J>
J notes_value(const std::vector<std::uint16_t>& notes) {
    J arr = J::array();
    for (auto n : notes) arr.push_back(n);
    return arr;
}

template <class J>
J names_value(const std::map<std::string, std::string>& names) {
    J obj = J::object();
    for (const auto& [k, v] : names) obj[k] = v;  // std::map iterates in byte order
    return obj;
}

// One writer of the five sections for both object kinds: in declaration
// order for the record forms, sorted for the wire value.
template <class J>
J identity_value(const DeviceIdentityV1& d) {
    J j = J::object();
    j["sku"] = d.sku;
    j["fw_id"] = d.fw_id;
    j["fw_version"] = d.fw_version;
    j["device_id"] = d.device_id;
    return j;
}

template <class J>
J system_value(const DeviceSystemConfigV1& s) {
    J j = J::object();
    j["ui_lang"] = s.ui_lang;
    j["brightness_pct"] = s.brightness_pct;
    j["time_24h"] = s.time_24h;
    j["tz_offset_min"] = s.tz_offset_min;
    return j;
}

template <class J>
J controls_value(const DeviceControlsConfigV1& c) {
    J j = J::object();
    j["knob_mode"] = c.knob_mode;
    j["knob_invert"] = c.knob_invert;
    j["auto_expand_on_turn"] = c.auto_expand_on_turn;
    return j;
}

template <class J>
J persona_value(const DevicePersonaConfigV1& p) {
    J j = J::object();
    j["avatar_id"] = p.avatar_id;
    j["custom_name"] = p.custom_name;
    j["custom_names"] = names_value<J>(p.custom_names);
    return j;
}

template <class J>
J audio_value(const DeviceAudioConfigV1& a) {
    J j = J::object();
    j["muted"] = a.muted;
    j["volume_pct"] = a.volume_pct;
    j["signature_sound"] = a.signature_sound;
    j["custom_signature_notes"] = notes_value<J>(a.custom_signature_notes);
    j["custom_signature_timbre"] = a.custom_signature_timbre;
    j["custom_signature_tempo_ms"] = a.custom_signature_tempo_ms;
    j["play_signature_on_done"] = a.play_signature_on_done;
    j["play_poetic_voice_on_done"] = a.play_poetic_voice_on_done;
    j["voice_lang"] = a.voice_lang;
    j["poetic_custom_text"] = a.poetic_custom_text;
    j["sound_mode"] = a.sound_mode;
    j["voice_engine"] = a.voice_engine;
    j["system_voice_name"] = a.system_voice_name;
    j["tts_voice_id"] = a.tts_voice_id;
    j["tts_provider_id"] = a.tts_provider_id;
    j["sfx_prompt"] = a.sfx_prompt;
    j["on_done_mode"] = a.on_done_mode;
    j["on_confirm_mode"] = a.on_confirm_mode;
    j["on_notify_mode"] = a.on_notify_mode;
    j["chime_before_voice"] = a.chime_before_voice;
    j["stream_tts"] = a.stream_tts;
    j["partner_mode"] = a.partner_mode;
    j["partner_important_only"] = a.partner_important_only;
    j["confirm_alert_sound"] = a.confirm_alert_sound;
    j["confirm_custom_text"] = a.confirm_custom_text;
    j["notify_custom_text"] = a.notify_custom_text;
    return j;
}

}  // namespace

void to_json(OrderedJson& j, const DeviceConfigV1& c) {
    j = OrderedJson::object();
    if (c.imported_chime) j["imported_chime"] = *c.imported_chime;
    j["schema"] = c.schema;
    j["device"] = identity_value<OrderedJson>(c.device);
    j["system"] = system_value<OrderedJson>(c.system);
    j["controls"] = controls_value<OrderedJson>(c.controls);
    j["persona"] = persona_value<OrderedJson>(c.persona);
    j["audio"] = audio_value<OrderedJson>(c.audio);
    if (c.sync_via) j["sync_via"] = *c.sync_via;
    if (c.synced_from_device) j["synced_from_device"] = *c.synced_from_device;
    if (c.updated_at) j["updated_at"] = *c.updated_at;
    if (c.signature_adpcm_bytes) j["signature_adpcm_bytes"] = *c.signature_adpcm_bytes;
    if (c.custom_voice_bytes) j["custom_voice_bytes"] = *c.custom_voice_bytes;
}

void write_device_config_json(const DeviceConfigV1& config, std::string& out) {
    out += util::dump_json(OrderedJson(config));
}

std::string device_config_to_json_string(const DeviceConfigV1& config) {
    std::string out;
    write_device_config_json(config, out);
    return out;
}

std::string device_config_file_text(const DeviceConfigV1& config) {
    return OrderedJson(config).dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

Json device_config_to_wire_value(const DeviceConfigV1& config) {
    const DeviceConfigV1 c = apply_device_config(config);
    Json j = Json::object();
    j["schema"] = c.schema;
    j["device"] = identity_value<Json>(c.device);
    j["system"] = system_value<Json>(c.system);
    j["controls"] = controls_value<Json>(c.controls);
    j["persona"] = persona_value<Json>(c.persona);
    j["audio"] = audio_value<Json>(c.audio);
    return j;
}

fs::path device_config_path() { return app_data_dir() / kDeviceConfigFileName; }

Status save_device_config_file(const DeviceConfigV1& config) { return save_device_config_file(config, device_config_path()); }

namespace {

bool device_config_text_usable(std::string_view text) {
    return util::is_valid_utf8(text) && read_device_config_json(text).ok();
}

// One bound for the writer and the loader.
constexpr util::DataFileRules kDeviceConfigFileRules{kMaxDeviceConfigFileBytes, &device_config_text_usable};

}  // namespace

Status save_device_config_file(const DeviceConfigV1& config, const fs::path& path) {
    if (path.has_parent_path()) {
        if (auto st = util::ensure_private_dir(path.parent_path()); !st)
            return make_error("Failed creating " + path.parent_path().string() + ": " + st.error().text());
    }
    const DeviceConfigV1 normalized = apply_device_config(config);
    const std::string wire = util::dump_json(device_config_to_wire_value(normalized));
    if (wire.size() > kDeviceConfigWireLimit)
        return make_error("DeviceConfigV1 exceeds " + std::to_string(kDeviceConfigWireLimit) + " bytes limit (" +
                          std::to_string(wire.size()) + " B)");
    if (auto st = util::write_data_file(path, device_config_file_text(normalized), kDeviceConfigFileRules); !st)
        return make_error(st.error().code(), "Failed to write device_config.json: " + st.error().text());
    return {};
}

// --- Readers

namespace {

constexpr std::array<std::string_view, 12> kConfigMembers = {
    "imported_chime", "schema",   "device",     "system",     "controls",              "persona",
    "audio",          "sync_via", "synced_from_device", "updated_at", "signature_adpcm_bytes", "custom_voice_bytes"};
constexpr std::array<std::string_view, 4> kIdentityMembers = {"sku", "fw_id", "fw_version", "device_id"};
constexpr std::array<std::string_view, 4> kSystemMembers = {"ui_lang", "brightness_pct", "time_24h", "tz_offset_min"};
constexpr std::array<std::string_view, 3> kControlsMembers = {"knob_mode", "knob_invert", "auto_expand_on_turn"};
constexpr std::array<std::string_view, 3> kPersonaMembers = {"avatar_id", "custom_name", "custom_names"};
constexpr std::array<std::string_view, 26> kAudioMembers = {
    "muted",           "volume_pct",      "signature_sound",         "custom_signature_notes",
    "custom_signature_timbre", "custom_signature_tempo_ms", "play_signature_on_done", "play_poetic_voice_on_done",
    "voice_lang",      "poetic_custom_text", "sound_mode",           "voice_engine",
    "system_voice_name", "tts_voice_id",  "tts_provider_id",         "sfx_prompt",
    "on_done_mode",    "on_confirm_mode", "on_notify_mode",          "chime_before_voice",
    "stream_tts",      "partner_mode",    "partner_important_only",  "confirm_alert_sound",
    "confirm_custom_text", "notify_custom_text"};

// The audio section as the readers start from it: text members that the
// normalisation derives from their neighbours read as empty when missing.
DeviceAudioConfigV1 audio_reading_base() {
    DeviceAudioConfigV1 a = default_device_audio_config();
    for (std::string* s : {&a.sound_mode, &a.voice_engine, &a.tts_voice_id, &a.tts_provider_id, &a.sfx_prompt,
                           &a.on_done_mode, &a.on_confirm_mode, &a.on_notify_mode, &a.partner_mode,
                           &a.confirm_alert_sound, &a.confirm_custom_text, &a.notify_custom_text})
        s->clear();
    return a;
}

// Volumes beyond 100 are capped rather than refused or wrapped.
Status read_volume(std::uint8_t& out, const Json& v) {
    auto r = util::read_json_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u8");
    if (!r) return std::move(r).error();
    out = cap_volume_pct(*r);
    return {};
}

Status read_notes(std::vector<std::uint16_t>& out, const Json& v) {
    if (!v.is_array()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected a sequence");
    std::vector<std::uint16_t> notes;
    notes.reserve(v.size());
    for (const auto& e : v) {
        std::uint16_t n = 0;
        VANTREL_TRY_STATUS(detail::read_int(n, e));
        notes.push_back(n);
    }
    out = std::move(notes);
    return {};
}

Status read_names(std::map<std::string, std::string>& out, const Json& v) {
    if (!v.is_object()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected a map");
    std::map<std::string, std::string> names;
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string s;
        VANTREL_TRY_STATUS(detail::read_text(s, it.value()));
        names[it.key()] = std::move(s);
    }
    out = std::move(names);
    return {};
}

template <class Section>
Status read_section(Section& out, const Json& v, Result<Section> (*reader)(const Json&)) {
    auto r = reader(v);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
}

Status read_audio_member(DeviceAudioConfigV1& a, std::size_t i, const Json& m) {
    using detail::read_flag;
    using detail::read_int;
    using detail::read_text;
    switch (i) {
        case 0: return read_flag(a.muted, m);
        case 1: return read_volume(a.volume_pct, m);
        case 2: return read_text(a.signature_sound, m);
        case 3: return read_notes(a.custom_signature_notes, m);
        case 4: return read_text(a.custom_signature_timbre, m);
        case 5: return read_int(a.custom_signature_tempo_ms, m);
        case 6: return read_flag(a.play_signature_on_done, m);
        case 7: return read_flag(a.play_poetic_voice_on_done, m);
        case 8: return read_text(a.voice_lang, m);
        case 9: return read_text(a.poetic_custom_text, m);
        case 10: return read_text(a.sound_mode, m);
        case 11: return read_text(a.voice_engine, m);
        case 12: return read_text(a.system_voice_name, m);
        case 13: return read_text(a.tts_voice_id, m);
        case 14: return read_text(a.tts_provider_id, m);
        case 15: return read_text(a.sfx_prompt, m);
        case 16: return read_text(a.on_done_mode, m);
        case 17: return read_text(a.on_confirm_mode, m);
        case 18: return read_text(a.on_notify_mode, m);
        case 19: return read_flag(a.chime_before_voice, m);
        case 20: return read_flag(a.stream_tts, m);
        case 21: return read_text(a.partner_mode, m);
        case 22: return read_flag(a.partner_important_only, m);
        case 23: return read_text(a.confirm_alert_sound, m);
        case 24: return read_text(a.confirm_custom_text, m);
        default: return read_text(a.notify_custom_text, m);
    }
}

template <class Rec, std::size_t N, class ReadMember>
Result<Rec> read_with(Rec rec, const Json& v, std::string_view type_name, const std::array<std::string_view, N>& names,
                      ReadMember&& read_member) {
    auto st = detail::read_record(v, type_name, names, [&](std::size_t i, const Json& m) { return read_member(rec, i, m); });
    if (!st) return std::move(st).error();
    return rec;
}

}  // namespace

Result<DeviceIdentityV1> device_identity_from_value(const Json& value) {
    return read_with(default_device_identity(), value, "DeviceIdentityV1", kIdentityMembers,
                     [](DeviceIdentityV1& d, std::size_t i, const Json& m) -> Status {
                         switch (i) {
                             case 0: return detail::read_text(d.sku, m);
                             case 1: return detail::read_text(d.fw_id, m);
                             case 2: return detail::read_text(d.fw_version, m);
                             default: return detail::read_text(d.device_id, m);
                         }
                     });
}

Result<DeviceSystemConfigV1> device_system_config_from_value(const Json& value) {
    if (!value.is_object() && !value.is_array()) return detail::invalid_record_type(value, "DeviceSystemConfigV1");
    return read_with(default_device_system_config(), value, "DeviceSystemConfigV1", kSystemMembers,
                     [](DeviceSystemConfigV1& s, std::size_t i, const Json& m) -> Status {
                         switch (i) {
                             case 0: return detail::read_text(s.ui_lang, m);
                             case 1: return detail::read_int(s.brightness_pct, m);
                             case 2: return detail::read_flag(s.time_24h, m);
                             default: return detail::read_int(s.tz_offset_min, m);
                         }
                     });
}

Result<DeviceControlsConfigV1> device_controls_config_from_value(const Json& value) {
    return read_with(default_device_controls_config(), value, "DeviceControlsConfigV1", kControlsMembers,
                     [](DeviceControlsConfigV1& c, std::size_t i, const Json& m) -> Status {
                         switch (i) {
                             case 0: return detail::read_text(c.knob_mode, m);
                             case 1: return detail::read_flag(c.knob_invert, m);
                             default: return detail::read_flag(c.auto_expand_on_turn, m);
                         }
                     });
}

Result<DevicePersonaConfigV1> device_persona_config_from_value(const Json& value) {
    return read_with(default_device_persona_config(), value, "DevicePersonaConfigV1", kPersonaMembers,
                     [](DevicePersonaConfigV1& p, std::size_t i, const Json& m) -> Status {
                         switch (i) {
                             case 0: return detail::read_text(p.avatar_id, m);
                             case 1: return detail::read_text(p.custom_name, m);
                             default: return read_names(p.custom_names, m);
                         }
                     });
}

Result<DeviceAudioConfigV1> device_audio_config_from_value(const Json& value) {
    return read_with(audio_reading_base(), value, "DeviceAudioConfigV1", kAudioMembers, read_audio_member);
}

Result<DeviceConfigV1> device_config_from_value(const Json& value) {
    if (!value.is_object() && !value.is_array()) return detail::invalid_record_type(value, "DeviceConfigV1");
    DeviceConfigV1 base = default_device_config();
    base.audio = audio_reading_base();
    return read_with(std::move(base), value, "DeviceConfigV1", kConfigMembers,
                     [](DeviceConfigV1& c, std::size_t i, const Json& m) -> Status {
                         switch (i) {
                             case 0: return detail::read_optional(c.imported_chime, m, detail::read_text);
                             case 1: return detail::read_text(c.schema, m);
                             case 2: return read_section(c.device, m, device_identity_from_value);
                             case 3: return read_section(c.system, m, device_system_config_from_value);
                             case 4: return read_section(c.controls, m, device_controls_config_from_value);
                             case 5: return read_section(c.persona, m, device_persona_config_from_value);
                             case 6: return read_section(c.audio, m, device_audio_config_from_value);
                             case 7: return detail::read_optional(c.sync_via, m, detail::read_text);
                             case 8: return detail::read_optional(c.synced_from_device, m, detail::read_flag);
                             case 9: return detail::read_optional(c.updated_at, m, detail::read_text);
                             case 10: return detail::read_optional(c.signature_adpcm_bytes, m, detail::read_int<std::uint64_t>);
                             default: return detail::read_optional(c.custom_voice_bytes, m, detail::read_int<std::uint64_t>);
                         }
                     });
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
    const std::string_view t = util::trim_unicode(value);
    if (t.empty() || util::equals_ignore_ascii_case(t, "auto")) return std::nullopt;
    return util::trim_to_max_bytes(value, limit);
}

void fill_clip_size(std::optional<std::uint64_t>& member, const fs::path& cache) {
    if (auto meta = util::path_metadata(cache)) member = meta->len;
}

}  // namespace

DeviceConfigV1 seeded_device_config(const DesktopSettings& settings, std::string_view active_avatar_id) {
    DeviceConfigV1 c = default_device_config();
    c.system.ui_lang = std::string(normalize_clock_language(settings.language));
    if (settings.tts_mode == "vantrel_cloud") c.audio.voice_engine = "cloud";
    if (auto voice = chosen_setting(settings.tts_voice, 64)) c.audio.system_voice_name = *voice;
    if (auto voice = chosen_setting(settings.cloud_tts_voice, 128)) {
        c.audio.tts_voice_id = *voice;
        if (voice->size() >= 3 && voice->compare(0, 3, "vc_") == 0) {
            c.audio.sound_mode = "cloned";
            c.audio.voice_engine = "cloud";
        }
    }
    if (auto provider = chosen_setting(settings.cloud_tts_provider, 64)) c.audio.tts_provider_id = *provider;
    c.audio.chime_before_voice = settings.auto_chime_on_stop;
    if (settings.auto_tts_on_stop) c.audio.on_done_mode = "content";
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
    if (!text || !util::is_valid_utf8(*text)) {
        config = seeded_device_config(settings, active_avatar_id);
    } else if (auto read = read_device_config_json(*text)) {
        config = std::move(*read);
    } else {
        config = default_device_config();
    }
    fill_clip_size(config.signature_adpcm_bytes, signature_sound_cache_path());
    fill_clip_size(config.custom_voice_bytes, poetic_voice_cache_path());
    return apply_device_config(std::move(config));
}

DeviceConfigV1 load_device_config_at_startup(const DesktopSettings& settings, std::string_view active_avatar_id) {
    const fs::path path = device_config_path();
    const bool existed = static_cast<bool>(util::path_metadata(path));
    DeviceConfigV1 config = load_device_config(settings, active_avatar_id, path);
    if (!existed) (void)save_device_config_file(config, path);
    return config;
}

media::CustomChime custom_chime_of(const DeviceConfigV1& config) {
    media::CustomChime custom;
    custom.custom_signature_notes = config.audio.custom_signature_notes;
    custom.custom_signature_timbre = config.audio.custom_signature_timbre;
    custom.custom_signature_tempo_ms = config.audio.custom_signature_tempo_ms;
    custom.imported_chime = config.imported_chime;
    return custom;
}

}  // namespace vantrel::settings
