/*
 * Turns the desktop's configuration record into the JSON objects that go to the clock, and works
 * out the companion's name. The configuration builder first normalises a copy of the record, then
 * derives the clock language, the name and the speech flag from that copy, so the sections agree
 * with each other. Both naming paths share one lookup but end differently: the payload leaves an
 * unset name empty, while the display name falls back to the avatar's built-in one. The
 * set-persona builder uses no record and only completes the JSON its caller hands in.
 */
#include "transport/ops/persona/config_payloads.hpp"

#include "settings/builtin_companions.hpp"
#include "settings/language.hpp"
#include "util/text.hpp"

namespace vantrel::transport {
namespace {

using settings::DeviceConfigV1;
using util::Json;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// The per-language name when it is set, else the custom name; both trimmed.
// Empty when neither is set (the payload does not invent a built-in name).
std::string configured_display_name(const DeviceConfigV1& c, std::string_view clock_language) {
    // The key must equal the normalised language code exactly. A blank entry counts as unset: with
    // "  " stored for the language and " Mo " as the custom name, the result is "Mo".
    auto it = c.persona.custom_names.find(std::string(clock_language));
    if (it != c.persona.custom_names.end()) {
        std::string name = trimmed(it->second);
        if (!name.empty()) return name;
    }
    return trimmed(c.persona.custom_name);
}

// An empty optional equals none of the three values, so an event without a mode counts as not
// speaking.
bool is_speaking_mode(std::optional<settings::EventSoundMode> mode) {
    using E = settings::EventSoundMode;
    return mode == E::content || mode == E::phrase || mode == E::smart;
}

// The order of the tests decides. An interactive partner needs speech even under the mechanical
// sound mode; without one, mechanical turns speech off whatever the events say; otherwise one
// speaking event is enough. So mechanical with on_done_mode "content" gives false, but true once
// the partner is interactive.
bool speech_enabled(const settings::DeviceAudioConfigV1& a) {
    if (a.partner_mode == settings::PartnerMode::interactive) return true;
    if (a.sound_mode == settings::SoundMode::mechanical) return false;
    return is_speaking_mode(a.on_done_mode) || is_speaking_mode(a.on_confirm_mode) || is_speaking_mode(a.on_notify_mode);
}

}  // namespace

Json build_clock_config_payload(const DeviceConfigV1& record) {
    const DeviceConfigV1 c = settings::apply_device_config(record);
    const std::string_view clock_language = settings::normalize_clock_language(c.system.ui_lang);
    const std::string name = configured_display_name(c, clock_language);

    // Starting from an explicit object makes an empty map go out as {} and not as null.
    Json names = Json::object();
    for (const auto& [lang, value] : c.persona.custom_names) names[lang] = value;

    const auto& a = c.audio;
    Json audio = {
        {"muted", a.muted},
        {"volume", a.volume_pct},
        {"volume_pct", a.volume_pct},
        {"tts_enabled", speech_enabled(a)},
        {"signature_sound", a.signature_sound},
        {"custom_signature_notes", a.custom_signature_notes},
        {"custom_signature_timbre", a.custom_signature_timbre},
        {"custom_signature_tempo_ms", a.custom_signature_tempo_ms},
        // Old firmware reads the "_complete" names.
        {"play_signature_on_complete", a.play_signature_on_done},
        {"play_signature_on_done", a.play_signature_on_done},
        {"play_voice_on_complete", a.play_poetic_voice_on_done},
        {"play_poetic_voice_on_done", a.play_poetic_voice_on_done},
        {"voice_lang", a.voice_lang},
        {"poetic_custom_text", a.poetic_custom_text},
        {"sound_mode", settings::detail::sound_mode_member_text(a.sound_mode)},
        {"voice_engine", settings::detail::voice_engine_member_text(a.voice_engine)},
        {"system_voice_name", a.system_voice_name},
        {"tts_voice_id", a.tts_voice_id},
        {"tts_provider_id", a.tts_provider_id},
        {"sfx_prompt", a.sfx_prompt},
        {"on_done_mode", settings::detail::event_mode_member_text(a.on_done_mode)},
        {"on_confirm_mode", settings::detail::event_mode_member_text(a.on_confirm_mode)},
        {"on_notify_mode", settings::detail::event_mode_member_text(a.on_notify_mode)},
        {"chime_before_voice", a.chime_before_voice},
        {"stream_tts", a.stream_tts},
        {"confirm_alert_sound", a.confirm_alert_sound},
        {"confirm_custom_text", a.confirm_custom_text},
        {"notify_custom_text", a.notify_custom_text},
    };
    // Without a partner both members are left out altogether, so "partner_mode" is not sent for
    // that case.
    if (a.partner_mode != settings::PartnerMode::none) {
        audio["partner_mode"] = settings::partner_mode_text(a.partner_mode);
        audio["partner_important_only"] = a.partner_important_only;
    }

    const auto& s = c.system;
    // "custom_name" carries the name chosen for the clock's language, not the record's own field.
    // If that language has the entry "Ada" and the custom name is "Bo", both "avatar_name" and
    // "custom_name" say "Ada", and "Bo" is not sent in the persona section.
    return Json{
        {"schema", c.schema},
        {"device",
         {{"sku", c.device.sku}, {"fw_id", c.device.fw_id}, {"fw_version", c.device.fw_version},
          {"device_id", c.device.device_id}}},
        {"system",
         {{"ui_lang", s.ui_lang}, {"brightness_pct", s.brightness_pct}, {"time_24h", s.time_24h},
          {"tz_offset_min", s.tz_offset_min}}},
        // Older firmware keeps these three under "display".
        {"display", {{"brightness_pct", s.brightness_pct}, {"time_24h", s.time_24h}, {"tz_offset_min", s.tz_offset_min}}},
        {"controls",
         {{"knob_mode", c.controls.knob_mode}, {"knob_invert", c.controls.knob_invert},
          {"auto_expand_on_turn", c.controls.auto_expand_on_turn}}},
        {"persona",
         {{"avatar_id", c.persona.avatar_id}, {"avatar_name", name}, {"custom_name", name}, {"custom_names", names}}},
        {"audio", std::move(audio)},
    };
}

Json build_set_persona_payload(const Json& value, std::uint64_t unix_seconds, std::int64_t tz_offset_min) {
    // Null, an array or a plain text is replaced by an empty object, because writing members by
    // name into an array or a text would throw.
    Json out = value.is_object() ? value : Json::object();
    out["action"] = "set_persona";
    // Presence alone counts: a caller's explicit null or zero stays as it is.
    if (!out.contains("unix_ts")) out["unix_ts"] = unix_seconds;
    if (!out.contains("tz_offset_min")) out["tz_offset_min"] = tz_offset_min;
    return out;
}

// Reads the record as given, without the normalising step the payload builder takes.
std::string persona_display_name(const DeviceConfigV1& record) {
    const std::string_view clock_language = settings::normalize_clock_language(record.system.ui_lang);
    std::string name = configured_display_name(record, clock_language);
    if (!name.empty()) return name;
    return settings::avatar_display_name(record.persona.avatar_id, clock_language);
}

}  // namespace vantrel::transport
