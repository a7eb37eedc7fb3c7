/*
 * Reads the clock's configuration, merges it with the desktop's record and pushes a record back,
 * over USB or the LAN. A reply passes through three stages: it is parsed into a normalised record,
 * with older member names filling gaps; audio members absent from the raw reply are then taken
 * from the local record; and a separate finishing step adds what the desktop knows, such as the
 * clip and its sizes. The raw JSON travels along with the parsed record because the merges must
 * know which members the clock really sent. Pushes reuse the parsing and the audio merge to work
 * out what the clock confirmed.
 */
#include "transport/ops/persona/config_sync.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "settings/builtin_companions.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {
namespace {

using settings::DeviceAudioConfigV1;
using settings::DeviceConfigV1;
using util::Json;

// The pointer leads into `object` and is valid only while that value lives unchanged. A member
// holding JSON null is still found; null is returned only for a missing key or a value that is not
// an object.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool has_member(const Json& object, std::string_view key) { return member(object, key) != nullptr; }

// A member of another type is treated like a missing one, so the caller keeps the value it already
// has.
const std::string* string_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// Accepts both integer forms of the JSON library: parsed text gives unsigned numbers, while values
// built in code may be signed. -1, 5.0 and "5" all give nothing.
std::optional<std::uint64_t> non_negative_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int32_t> integer_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Unsigned values must be handled first, since they also pass the integer test above and a
    // very large one would turn negative when read as a signed 64-bit number. 3000000000 becomes
    // 2147483647.
    if (v->is_number_unsigned()) return static_cast<std::int32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), hi));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), lo, hi));
}

// Members an older firmware sends under other names, read only where the
// main member is missing.
void apply_alternative_members(DeviceConfigV1& c, const Json& obj) {
    // The flat names count only when there is no "device" member at all; a "device" that lacks
    // some fields is not completed from them.
    if (!has_member(obj, "device")) {
        if (auto* s = string_member(obj, "device_id")) c.device.device_id = *s;
        if (auto* s = string_member(obj, "fw_variant")) c.device.fw_id = *s;
        if (auto* s = string_member(obj, "fw_version")) c.device.fw_version = *s;
    }
    if (const Json* display = member(obj, "display"); display && display->is_object()) {
        const Json* system = member(obj, "system");
        // Decided key by key, and a "system" that is not an object lacks every key. With
        // brightness 40 in "system", and brightness 80 plus a "time_24h" in "display", the
        // brightness stays 40 and only the time format comes from "display".
        auto system_lacks = [&](std::string_view key) { return !system || !system->is_object() || !has_member(*system, key); };
        if (system_lacks("brightness_pct"))
            if (auto v = non_negative_member(*display, "brightness_pct")) c.system.brightness_pct = settings::cap_volume_pct(*v);
        if (system_lacks("time_24h"))
            if (auto v = bool_member(*display, "time_24h")) c.system.time_24h = *v;
        if (system_lacks("tz_offset_min"))
            if (auto v = integer_member(*display, "tz_offset_min")) c.system.tz_offset_min = *v;
    }
    // Presence is what matters: an empty "custom_name" means the clock has no pet name, and
    // "avatar_name" is then not consulted.
    if (const Json* persona = member(obj, "persona"); persona && persona->is_object() && !has_member(*persona, "custom_name")) {
        if (auto* name = string_member(*persona, "avatar_name")) {
            // The clock reports its built-in name when no pet name is set.
            const bool builtin = util::trim_unicode(*name).empty() || settings::is_default_avatar_name(*name);
            c.persona.custom_name = builtin ? std::string() : *name;
        }
    }
    if (const Json* audio = member(obj, "audio"); audio && audio->is_object()) {
        if (!has_member(*audio, "volume_pct"))
            if (auto v = non_negative_member(*audio, "volume")) c.audio.volume_pct = settings::cap_volume_pct(*v);
        if (!has_member(*audio, "play_signature_on_done"))
            if (auto v = bool_member(*audio, "play_signature_on_complete")) c.audio.play_signature_on_done = *v;
        if (!has_member(*audio, "play_poetic_voice_on_done")) {
            // The first name present is chosen before its type is checked, so a
            // "play_voice_on_complete" that is not a boolean leaves the flag unchanged even if
            // "tts_enabled" holds one.
            const char* name = has_member(*audio, "play_voice_on_complete") ? "play_voice_on_complete"
                               : has_member(*audio, "tts_enabled")         ? "tts_enabled"
                                                                           : nullptr;
            if (name)
                if (auto v = bool_member(*audio, name)) c.audio.play_poetic_voice_on_done = *v;
        }
    }
}

// The audio members only the desktop decides; the clock's reply may lack them.
struct DesktopAudioMember {
    std::string_view name;
    // Assigns this one field and leaves the rest of `to` alone. The lambdas in the table capture
    // nothing, which is what lets them convert to a plain function pointer.
    void (*copy)(DeviceAudioConfigV1& to, const DeviceAudioConfigV1& from);
};
// One identifier serves as both the JSON key and the struct field, so the two must be spelled
// alike. Renaming a field here would also change the key looked up in the reply.
#define VANTREL_AUDIO_MEMBER(m) \
    DesktopAudioMember { #m, [](DeviceAudioConfigV1& to, const DeviceAudioConfigV1& from) { to.m = from.m; } }
// A member listed here keeps the desktop's value when the reply omits it; for an audio member not
// listed, the parsed value stands. A new setting that the clock may not report back needs an
// entry, or a reply without it would replace the local choice.
const DesktopAudioMember kDesktopAudioMembers[] = {
    VANTREL_AUDIO_MEMBER(sound_mode),          VANTREL_AUDIO_MEMBER(voice_engine),
    VANTREL_AUDIO_MEMBER(system_voice_name),   VANTREL_AUDIO_MEMBER(tts_voice_id),
    VANTREL_AUDIO_MEMBER(tts_provider_id),     VANTREL_AUDIO_MEMBER(sfx_prompt),
    VANTREL_AUDIO_MEMBER(on_done_mode),        VANTREL_AUDIO_MEMBER(on_confirm_mode),
    VANTREL_AUDIO_MEMBER(on_notify_mode),      VANTREL_AUDIO_MEMBER(chime_before_voice),
    VANTREL_AUDIO_MEMBER(stream_tts),          VANTREL_AUDIO_MEMBER(partner_mode),
    VANTREL_AUDIO_MEMBER(partner_important_only), VANTREL_AUDIO_MEMBER(confirm_alert_sound),
    VANTREL_AUDIO_MEMBER(confirm_custom_text), VANTREL_AUDIO_MEMBER(notify_custom_text),
};
#undef VANTREL_AUDIO_MEMBER

// The record the clock confirmed after a push.
DeviceConfigV1 confirmed_record(const DeviceConfigV1& pushed, const Json& reply) {
    // A reply that cannot be parsed is no failure here: a bare {"ok": true} has no configuration
    // section, so the pushed record itself counts as confirmed. If the clock echoes a
    // configuration, that one is used, with absent audio members filled from the pushed record.
    auto parsed = parse_device_config_response(reply);
    if (!parsed) return settings::apply_device_config(pushed);
    return merge_audio_config_from_reply(*parsed, pushed, reply);
}

}  // namespace

// Returns a reference into `reply` or to `reply` itself, so the argument must outlive the result.
// "config" wins by mere presence, even when its value is null.
const Json& device_config_object_of(const Json& reply) {
    if (const Json* c = member(reply, "config")) return *c;
    if (const Json* c = member(reply, "device_config")) return *c;
    return reply;
}

Result<DeviceConfigV1> parse_device_config_response(const Json& reply) {
    const Json& obj = device_config_object_of(reply);
    if (!obj.is_object()) return make_error("Device config response is not a JSON object");
    // One known section or the exact schema text is enough. "device" does not count as a section,
    // so a reply with only that and no schema is rejected.
    const bool has_section = has_member(obj, "system") || has_member(obj, "display") || has_member(obj, "controls") ||
                             has_member(obj, "persona") || has_member(obj, "audio");
    const std::string* schema = string_member(obj, "schema");
    if (!has_section && !(schema && *schema == settings::kDeviceConfigSchema))
        return make_error("Response missing vantrel.device.config.v1 fields");
    auto read = settings::device_config_from_value(obj);
    if (!read) return make_error("Invalid DeviceConfigV1 JSON: " + read.error().text());
    DeviceConfigV1 c = std::move(*read);
    // Gaps are judged on the raw object, where a missing member can be told from a default value.
    // Normalising comes afterwards so that it covers the alternative values too.
    apply_alternative_members(c, obj);
    return settings::apply_device_config(std::move(c));
}

DeviceConfigV1 merge_audio_config_from_reply(const DeviceConfigV1& parsed, const DeviceConfigV1& local,
                                             const Json& reply) {
    DeviceConfigV1 out = parsed;
    const Json* audio = member(device_config_object_of(reply), "audio");
    // Without an audio object, every listed member comes from `local`. If the object has
    // "stream_tts" but no "sfx_prompt", the first stays as parsed and the second is copied.
    const bool audio_object = audio && audio->is_object();
    for (const auto& m : kDesktopAudioMembers)
        if (!audio_object || !has_member(*audio, m.name)) m.copy(out.audio, local.audio);
    return settings::apply_device_config(std::move(out));
}

DeviceConfigV1 merge_device_config_reply(const DeviceConfigV1& parsed, const DeviceConfigV1& local,
                                         const Json& reply) {
    const Json* audio = member(device_config_object_of(reply), "audio");
    const bool reply_has_mode = audio && audio->is_object() && has_member(*audio, "on_done_mode");
    const bool flags_differ = parsed.audio.play_signature_on_done != local.audio.play_signature_on_done ||
                              parsed.audio.play_poetic_voice_on_done != local.audio.play_poetic_voice_on_done;
    const auto clock_mode = parsed.audio.on_done_mode;
    DeviceConfigV1 out = merge_audio_config_from_reply(parsed, local, reply);
    // The merge has just put the local on_done_mode in place of the parsed one, because the reply
    // lacked it. If the clock says play_poetic_voice_on_done is true and the desktop has false,
    // that local mode would contradict the clock's flag, so the parsed mode is put back. The other
    // event modes remain local, and the record is normalised again because it changed after the
    // merge.
    if (flags_differ && !reply_has_mode) {
        out.audio.on_done_mode = clock_mode;
        out = settings::apply_device_config(std::move(out));
    }
    return out;
}

std::string device_id_from_mac(std::string_view mac) { return settings::device_id_digits(mac).value_or(""); }

// Only a failed transaction is an error here. A reply that says "ok": false is returned as a
// value, so the caller has to check for a refusal itself.
Result<Json> usb_config_get_blocking(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port) {
    const Json request = {{"action", "config_get"}};
    auto reply = usb::run_usb_transaction(ctx, [&] {
        return usb::usb_mcp_transaction(ctx, preferred_port, request, kUsbConfigGetWaitMs, /*await_configuration=*/true);
    });
    if (!reply) return std::move(reply).error();
    return std::move(reply->reply);
}

std::optional<DeviceConfigRead> read_device_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                   const DeviceConfigV1& local) {
    if (route_allows_usb(route)) {
        std::optional<Json> reply;
        try {
            auto r = usb_config_get_blocking(clone_clock_link_context(ctx), route.preferred_port);
            if (r && !reply_says_not_ok(*r)) reply = std::move(*r);
        } catch (const std::exception&) {
            // A failed task counts as a failed USB attempt.
        }
        // A reply that cannot be parsed does not end the read; control falls through to the mode
        // check and, if that allows it, to the LAN.
        if (reply) {
            if (auto parsed = parse_device_config_response(*reply))
                return DeviceConfigRead{"usb", merge_device_config_reply(*parsed, local, *reply)};
        }
    }
    if (route.mode == TransportMode::usb) return std::nullopt;

    for (const lan::ClockBaseUrl& base : lan::clock_base_url_candidates(ctx, route)) {
        auto r = lan::get_clock_json(ctx, base, kDeviceConfigPath, kLanConfigGetTimeoutMs);
        // A failed request moves on to the next address, but the first one that answers settles
        // the matter: if its JSON is no configuration, the loop stops and the remaining candidates
        // are not asked.
        if (!r) continue;
        auto parsed = parse_device_config_response(*r);
        if (!parsed) break;
        return DeviceConfigRead{"http", merge_device_config_reply(*parsed, local, *r)};
    }
    return std::nullopt;
}

DeviceConfigV1 finish_device_config_read(DeviceConfigRead read, const DeviceConfigV1& local,
                                         const DeviceConfigV1& current, const DeviceState& state,
                                         const settings::ClipCacheSizes& sizes, std::string updated_at) {
    DeviceConfigV1 c = std::move(read.merged);
    if (c.audio.signature_sound == "custom" || state.fw_variant == "parlo-clock") {
        // The imported clip lives only on the desktop.
        c.imported_chime = local.imported_chime;
        // A kept clip forces the sound to "custom", whatever name the conversational firmware
        // reported. Without a local clip the reported sound stays and imported_chime ends up
        // empty.
        if (c.imported_chime) c.audio.signature_sound = "custom";
    }
    // Taken from `current` and not from `local`, so a persona changed since `local` was captured
    // is not undone.
    if (state.fw_variant == "parlo-clock") c.persona = current.persona;
    if (c.device.device_id.empty()) c.device.device_id = device_id_from_mac(state.device_mac);
    // The desktop's sizes only fill gaps here, so a size already in the merged record wins. The
    // cache answer below does the reverse and lets the desktop's sizes replace stored ones.
    if (!c.signature_adpcm_bytes && sizes.signature) c.signature_adpcm_bytes = sizes.signature;
    if (!c.custom_voice_bytes && sizes.voice) c.custom_voice_bytes = sizes.voice;
    c.sync_via = std::move(read.via);
    c.synced_from_device = true;
    c.updated_at = std::move(updated_at);
    return settings::apply_device_config(std::move(c));
}

DeviceConfigV1 device_config_cache_answer(DeviceConfigV1 c, const DeviceState& state,
                                          const settings::ClipCacheSizes& sizes) {
    if (c.device.device_id.empty()) c.device.device_id = device_id_from_mac(state.device_mac);
    // Non-blank texts from the live state replace the stored ones, limited to 32 bytes for the id
    // and 24 for the version. A blank state text leaves the stored value alone.
    if (!util::trim_unicode(state.fw_variant).empty()) c.device.fw_id = util::trim_to_max_bytes(state.fw_variant, 32);
    if (!util::trim_unicode(state.fw_version).empty())
        c.device.fw_version = util::trim_to_max_bytes(state.fw_version, 24);
    if (sizes.signature) c.signature_adpcm_bytes = sizes.signature;
    if (sizes.voice) c.custom_voice_bytes = sizes.voice;
    c.sync_via = "cache";
    c.synced_from_device = false;
    return settings::apply_device_config(std::move(c));
}

Result<DeviceConfigPushResult> push_device_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  const DeviceConfigV1& record) {
    const Json payload = build_clock_config_payload(record);
    const std::string text = util::dump_json(payload);
    // The limit applies to the configuration text alone, without the "action" wrapper the USB leg
    // adds. 16384 bytes still pass; 16385 are refused.
    if (text.size() > kDeviceConfigPayloadLimit)
        return make_error("Device config payload too large: " + std::to_string(text.size()) + " B (max " +
                          std::to_string(kDeviceConfigPayloadLimit) + ")");

    auto usb_leg = [&]() -> Result<DeviceConfigPushResult> {
        const Json request = {{"action", "config_set"}, {"config", payload}};
        VANTREL_TRY(usb::UsbMcpReply usb, usb::usb_mcp_request_1600ms(ctx, route.preferred_port, request));
        // A refusal is turned into an error, so that it counts as a failed USB leg and not as a
        // finished push.
        if (reply_says_not_ok(usb.reply)) return clock_refusal_error(usb.reply, "usb_config_set_failed");
        return DeviceConfigPushResult{"usb", confirmed_record(record, usb.reply)};
    };
    auto lan_leg = [&]() -> Result<DeviceConfigPushResult> {
        VANTREL_TRY(Json reply, lan::try_clock_http_candidates(ctx, route, kDeviceConfigPath, payload,
                                                               kLanConfigPushTimeoutMs));
        // A clock that refuses the configuration says so in a 2xx reply.
        if (reply_says_not_ok(reply)) return clock_refusal_error(reply, "http_config_set_failed");
        return DeviceConfigPushResult{"http", confirmed_record(record, reply)};
    };
    return usb_then_lan(route, "usb_config_set_join_err: ", usb_leg, lan_leg);
}

Result<ClockCommandResult> push_agent_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                             std::uint8_t volume, bool muted) {
    const unsigned capped = std::min<unsigned>(volume, 100);
    const Json request = {{"action", "set_config"}, {"volume", capped}, {"mute", muted}};
    // The LAN body has no "action", since the path already names the operation; volume and mute
    // are the same in both forms.
    const Json direct = {{"volume", capped}, {"mute", muted}};
    const std::string detail =
        "音量=" + std::to_string(volume) + "%, 静音=" + (muted ? std::string("true") : std::string("false"));
    return send_mcp_command_to_clock(ctx, route, detail, request, kAgentConfigPath, direct, kAgentConfigTimeoutMs);
}

}  // namespace vantrel::transport
