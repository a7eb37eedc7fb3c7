#pragma once
// The desktop's copy of the clock's configuration: the record, its defaults,
// normalisation, JSON forms, device_config.json and the start-up load.
// The live record follows the rule for records of util/guarded.hpp (writer
// mutex, new record from the current one, atomic file write, short swap,
// emit after release).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/chime.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace vantrel::settings {

struct DesktopSettings;

inline constexpr std::string_view kDeviceConfigSchema = "vantrel.device.config.v1";
inline constexpr std::string_view kDeviceConfigFileName = "device_config.json";
// Largest wire value (compact text) the desktop stores or sends.
inline constexpr std::size_t kDeviceConfigWireLimit = 16384;
// device_config.json also carries an imported music clip as Base64; anything
// past this is not a file we wrote. One bound: the loader treats a larger file
// as unreadable and the writer refuses to write one.
inline constexpr std::size_t kMaxDeviceConfigFileBytes = 32u * 1024u * 1024u;
// Members of the record whose objects are maps keyed by data (clock language
// -> name): a name given twice keeps the later value.
inline constexpr std::string_view kDeviceConfigMapMembers[] = {"custom_names"};

struct DeviceIdentityV1 {
    std::string sku = "ORB-4";
    std::string fw_id = "tabberly";
    std::string fw_version = "2.4.0";
    std::string device_id;

    bool operator==(const DeviceIdentityV1&) const = default;
};

// Build with default_device_system_config(): the language and the time zone
// offset are those of the system at that moment.
struct DeviceSystemConfigV1 {
    std::string ui_lang;
    std::uint8_t brightness_pct = 85;
    bool time_24h = true;
    std::int32_t tz_offset_min = 0;

    bool operator==(const DeviceSystemConfigV1&) const = default;
};

struct DeviceControlsConfigV1 {
    std::string knob_mode = "auto";
    bool knob_invert = false;
    bool auto_expand_on_turn = true;

    bool operator==(const DeviceControlsConfigV1&) const = default;
};

struct DevicePersonaConfigV1 {
    std::string avatar_id = "nova";
    std::string custom_name;
    std::map<std::string, std::string> custom_names;  // clock language -> name

    bool operator==(const DevicePersonaConfigV1&) const = default;
};

// The audio section's modes, with their texts at the file and wire edges.
enum class SoundMode { human, mechanical, cloned };
enum class VoiceEngine { system, cloud };
enum class EventSoundMode { off, chime, phrase, content, smart };
enum class PartnerMode { none, broadcast, interactive };

// The edge converters (trimmed, ASCII case ignored, aliases known):
// "mechanical"/"mech"/"chime", "cloned"/"clone"/"vc", anything else human;
// "cloud"/"vantrel_cloud", anything else system; "off"/"mute"/"none"/
// "silent", "chime"/"beep"/"signature", "phrase"/"poetic"/"canned",
// "content"/"tts"/"summary", "smart", anything else `fallback`; partner modes
// exactly "broadcast" or "interactive" after trimming, anything else none
// (written as "").
SoundMode sound_mode_of(std::string_view text);
std::string_view sound_mode_text(SoundMode mode);
VoiceEngine voice_engine_of(std::string_view text);
std::string_view voice_engine_text(VoiceEngine engine);
EventSoundMode event_sound_mode_of(std::string_view text, EventSoundMode fallback);
std::string_view event_sound_mode_text(EventSoundMode mode);
PartnerMode partner_mode_of(std::string_view text);
std::string_view partner_mode_text(PartnerMode mode);

// The members whose blank text the normalisation derives from their
// neighbours read as none (and are written as "") until it has run.
namespace detail {
std::optional<SoundMode> sound_mode_member_of(std::string_view text);
std::string_view sound_mode_member_text(std::optional<SoundMode> mode);
std::optional<VoiceEngine> voice_engine_member_of(std::string_view text);
std::string_view voice_engine_member_text(std::optional<VoiceEngine> engine);
std::optional<EventSoundMode> done_mode_member_of(std::string_view text);
std::optional<EventSoundMode> confirm_mode_member_of(std::string_view text);
std::optional<EventSoundMode> notify_mode_member_of(std::string_view text);
std::string_view event_mode_member_text(std::optional<EventSoundMode> mode);
}  // namespace detail

struct DeviceAudioConfigV1 {
    bool muted = false;
    std::uint8_t volume_pct = 75;
    std::string signature_sound = "crystal_chord";
    std::vector<std::uint16_t> custom_signature_notes = {523, 659, 784, 988};
    std::string custom_signature_timbre = "bell";
    std::uint16_t custom_signature_tempo_ms = 95;
    bool play_signature_on_done = true;
    bool play_poetic_voice_on_done = true;
    std::string voice_lang = "follow_ui";
    std::string poetic_custom_text;
    std::optional<SoundMode> sound_mode = SoundMode::human;
    std::optional<VoiceEngine> voice_engine = VoiceEngine::system;
    std::string system_voice_name = "builtin:warm_female";
    std::string tts_voice_id;
    std::string tts_provider_id;
    std::string sfx_prompt;
    std::optional<EventSoundMode> on_done_mode = EventSoundMode::phrase;
    std::optional<EventSoundMode> on_confirm_mode = EventSoundMode::content;
    std::optional<EventSoundMode> on_notify_mode = EventSoundMode::chime;
    bool chime_before_voice = true;
    bool stream_tts = false;
    PartnerMode partner_mode = PartnerMode::none;
    bool partner_important_only = true;
    std::string confirm_alert_sound = "double_beep";
    std::string confirm_custom_text;
    std::string notify_custom_text;

    bool operator==(const DeviceAudioConfigV1&) const = default;
};

struct DeviceConfigV1 {
    std::optional<std::string> imported_chime;
    std::string schema = std::string(kDeviceConfigSchema);
    DeviceIdentityV1 device;
    DeviceSystemConfigV1 system;
    DeviceControlsConfigV1 controls;
    DevicePersonaConfigV1 persona;
    DeviceAudioConfigV1 audio;
    std::optional<std::string> sync_via;
    std::optional<bool> synced_from_device;
    std::optional<std::string> updated_at;
    std::optional<std::uint64_t> signature_adpcm_bytes;
    std::optional<std::uint64_t> custom_voice_bytes;

    bool operator==(const DeviceConfigV1&) const = default;
};

// --- Member tables: every JSON form of the record and its sections.

inline constexpr auto kDeviceIdentityMembers = util::record_table<DeviceIdentityV1>(
    "DeviceIdentityV1",
    util::member("sku", &DeviceIdentityV1::sku),
    util::member("fw_id", &DeviceIdentityV1::fw_id),
    util::member("fw_version", &DeviceIdentityV1::fw_version),
    util::member("device_id", &DeviceIdentityV1::device_id));

inline constexpr auto kDeviceSystemMembers = util::record_table<DeviceSystemConfigV1>(
    "DeviceSystemConfigV1",
    util::member("ui_lang", &DeviceSystemConfigV1::ui_lang),
    util::member("brightness_pct", &DeviceSystemConfigV1::brightness_pct),
    util::member("time_24h", &DeviceSystemConfigV1::time_24h),
    util::member("tz_offset_min", &DeviceSystemConfigV1::tz_offset_min));

inline constexpr auto kDeviceControlsMembers = util::record_table<DeviceControlsConfigV1>(
    "DeviceControlsConfigV1",
    util::member("knob_mode", &DeviceControlsConfigV1::knob_mode),
    util::member("knob_invert", &DeviceControlsConfigV1::knob_invert),
    util::member("auto_expand_on_turn", &DeviceControlsConfigV1::auto_expand_on_turn));

inline constexpr auto kDevicePersonaMembers = util::record_table<DevicePersonaConfigV1>(
    "DevicePersonaConfigV1",
    util::member("avatar_id", &DevicePersonaConfigV1::avatar_id),
    util::member("custom_name", &DevicePersonaConfigV1::custom_name),
    util::member("custom_names", &DevicePersonaConfigV1::custom_names));

inline constexpr auto kDeviceAudioMembers = util::record_table<DeviceAudioConfigV1>(
    "DeviceAudioConfigV1",
    util::member("muted", &DeviceAudioConfigV1::muted),
    // Volumes beyond 100 are capped rather than refused or wrapped.
    util::member("volume_pct", &DeviceAudioConfigV1::volume_pct, util::Capped{100}),
    util::member("signature_sound", &DeviceAudioConfigV1::signature_sound),
    util::member("custom_signature_notes", &DeviceAudioConfigV1::custom_signature_notes),
    util::member("custom_signature_timbre", &DeviceAudioConfigV1::custom_signature_timbre),
    util::member("custom_signature_tempo_ms", &DeviceAudioConfigV1::custom_signature_tempo_ms),
    util::member("play_signature_on_done", &DeviceAudioConfigV1::play_signature_on_done),
    util::member("play_poetic_voice_on_done", &DeviceAudioConfigV1::play_poetic_voice_on_done),
    util::member("voice_lang", &DeviceAudioConfigV1::voice_lang),
    util::member("poetic_custom_text", &DeviceAudioConfigV1::poetic_custom_text),
    util::member("sound_mode", &DeviceAudioConfigV1::sound_mode,
                 util::EnumText<std::optional<SoundMode>>{detail::sound_mode_member_text, detail::sound_mode_member_of}),
    util::member("voice_engine", &DeviceAudioConfigV1::voice_engine,
                 util::EnumText<std::optional<VoiceEngine>>{detail::voice_engine_member_text,
                                                            detail::voice_engine_member_of}),
    util::member("system_voice_name", &DeviceAudioConfigV1::system_voice_name),
    util::member("tts_voice_id", &DeviceAudioConfigV1::tts_voice_id),
    util::member("tts_provider_id", &DeviceAudioConfigV1::tts_provider_id),
    util::member("sfx_prompt", &DeviceAudioConfigV1::sfx_prompt),
    util::member("on_done_mode", &DeviceAudioConfigV1::on_done_mode,
                 util::EnumText<std::optional<EventSoundMode>>{detail::event_mode_member_text,
                                                               detail::done_mode_member_of}),
    util::member("on_confirm_mode", &DeviceAudioConfigV1::on_confirm_mode,
                 util::EnumText<std::optional<EventSoundMode>>{detail::event_mode_member_text,
                                                               detail::confirm_mode_member_of}),
    util::member("on_notify_mode", &DeviceAudioConfigV1::on_notify_mode,
                 util::EnumText<std::optional<EventSoundMode>>{detail::event_mode_member_text,
                                                               detail::notify_mode_member_of}),
    util::member("chime_before_voice", &DeviceAudioConfigV1::chime_before_voice),
    util::member("stream_tts", &DeviceAudioConfigV1::stream_tts),
    util::member("partner_mode", &DeviceAudioConfigV1::partner_mode,
                 util::EnumText<PartnerMode>{partner_mode_text, partner_mode_of}),
    util::member("partner_important_only", &DeviceAudioConfigV1::partner_important_only),
    util::member("confirm_alert_sound", &DeviceAudioConfigV1::confirm_alert_sound),
    util::member("confirm_custom_text", &DeviceAudioConfigV1::confirm_custom_text),
    util::member("notify_custom_text", &DeviceAudioConfigV1::notify_custom_text));

// The optional members are the desktop's own bookkeeping: written only when
// present, and never part of the wire value.
inline constexpr auto kDeviceConfigMembers = util::record_table<DeviceConfigV1>(
    "DeviceConfigV1",
    util::member("imported_chime", &DeviceConfigV1::imported_chime, util::omit_when_absent),
    util::member("schema", &DeviceConfigV1::schema),
    util::member("device", &DeviceConfigV1::device, util::nested(kDeviceIdentityMembers)),
    util::member("system", &DeviceConfigV1::system, util::nested(kDeviceSystemMembers)),
    util::member("controls", &DeviceConfigV1::controls, util::nested(kDeviceControlsMembers)),
    util::member("persona", &DeviceConfigV1::persona, util::nested(kDevicePersonaMembers)),
    util::member("audio", &DeviceConfigV1::audio, util::nested(kDeviceAudioMembers)),
    util::member("sync_via", &DeviceConfigV1::sync_via, util::omit_when_absent),
    util::member("synced_from_device", &DeviceConfigV1::synced_from_device, util::omit_when_absent),
    util::member("updated_at", &DeviceConfigV1::updated_at, util::omit_when_absent),
    util::member("signature_adpcm_bytes", &DeviceConfigV1::signature_adpcm_bytes, util::omit_when_absent),
    util::member("custom_voice_bytes", &DeviceConfigV1::custom_voice_bytes, util::omit_when_absent));

// --- Defaults

// Minutes east of UTC now, truncated toward zero and clamped to -720..840;
// 480 when the source fails.
std::int32_t local_tz_offset_min(const util::UtcOffsetSource& source = util::system_utc_offset);

DeviceIdentityV1 default_device_identity();
DeviceSystemConfigV1 default_device_system_config(const util::UtcOffsetSource& source = util::system_utc_offset);
DeviceControlsConfigV1 default_device_controls_config();
DevicePersonaConfigV1 default_device_persona_config();
DeviceAudioConfigV1 default_device_audio_config();
DeviceConfigV1 default_device_config(const util::UtcOffsetSource& source = util::system_utc_offset);
inline DeviceConfigV1 clone_device_config(const DeviceConfigV1& c) { return c; }

DeviceConfigV1 device_config_snapshot(const util::Guarded<DeviceConfigV1>& live);

// --- Normalisation (pure; every stored, written or sent copy passes here)

bool is_builtin_voice_id(std::string_view text);
std::string normalize_builtin_voice_id(std::string_view text);
std::string normalize_chime_name(std::string_view text);
DeviceConfigV1 apply_device_config(DeviceConfigV1 config);

// The first twelve hexadecimal digits of a text, in order and upper case,
// every other character skipped: the clock's id; none when there are fewer.
std::optional<std::string> device_id_digits(std::string_view text);

// A volume from outside, capped at 100 before it is narrowed.
std::uint8_t cap_volume_pct(std::uint64_t volume);

// --- JSON forms

// Declaration-ordered value of the whole record (optional members only when
// present); the compact and file forms are its renderings.
void to_json(util::OrderedJson& j, const DeviceConfigV1& c);
void write_device_config_json(const DeviceConfigV1& config, std::string& out);
std::string device_config_to_json_string(const DeviceConfigV1& config);
// The file text: two-space indentation and one trailing line feed.
std::string device_config_file_text(const DeviceConfigV1& config);
// The six main members of a normalised copy, members sorted by name.
util::Json device_config_to_wire_value(const DeviceConfigV1& config);

std::filesystem::path device_config_path();
// Normalises a copy and writes it atomically. Refuses, before anything
// changes, a file the loader would not read back (code util::kFileTooLarge
// past kMaxDeviceConfigFileBytes); a file in place that the loader can't use
// is first kept as "device_config.json.corrupt-<unix-ms>". Errors: "Failed
// creating <dir>: <err>", "DeviceConfigV1 exceeds 16384 bytes limit (<n> B)",
// "Failed to write device_config.json: <err>".
Status save_device_config_file(const DeviceConfigV1& config);
Status save_device_config_file(const DeviceConfigV1& config, const std::filesystem::path& path);

// --- Readers: objects by member name (others skipped) or arrays in
// declaration order; missing members take the defaults of this moment.

Result<DeviceConfigV1> device_config_from_value(const util::Json& value);
Result<DeviceIdentityV1> device_identity_from_value(const util::Json& value);
Result<DeviceSystemConfigV1> device_system_config_from_value(const util::Json& value);
Result<DeviceControlsConfigV1> device_controls_config_from_value(const util::Json& value);
Result<DevicePersonaConfigV1> device_persona_config_from_value(const util::Json& value);
Result<DeviceAudioConfigV1> device_audio_config_from_value(const util::Json& value);
// Strict text reader: one value, nothing but whitespace after it; inside
// `custom_names` a repeated name keeps the later value.
Result<DeviceConfigV1> read_device_config_json(std::string_view text);

// The default record seeded from the user's settings and active companion,
// used when there is no readable file.
DeviceConfigV1 seeded_device_config(const DesktopSettings& settings, std::string_view active_avatar_id);

// Start-up load; never fails. A missing or unreadable file gives the seeded
// record, an unparsable one the plain defaults. Never writes, moves or
// removes the file.
DeviceConfigV1 load_device_config(const DesktopSettings& settings, std::string_view active_avatar_id);
DeviceConfigV1 load_device_config(const DesktopSettings& settings, std::string_view active_avatar_id,
                                  const std::filesystem::path& path);

// The start-up step of `run`: loads, and when there was no file writes the
// loaded record at once (a failed write is ignored). An existing file is
// never rewritten here, even when it could not be used.
DeviceConfigV1 load_device_config_at_startup(const DesktopSettings& settings, std::string_view active_avatar_id);

// The user's own chime as the audio section and imported_chime hold it.
media::CustomChime custom_chime_of(const DeviceConfigV1& config);

}  // namespace vantrel::settings
