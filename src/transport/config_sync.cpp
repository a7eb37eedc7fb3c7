/*
 * Reads the clock's configuration over USB or HTTP, reconciles it with the desktop's record, and
 * pushes a record to the clock. A read notes the save counter and a copy of the local record
 * first, parses the reply, fills gaps from that copy, and stores the result if the counter has not
 * moved; with no usable reply it answers from the cached record. A push checks the payload size,
 * tries the routes the mode allows and returns the confirmed record without storing it. The save
 * counter is shared by the whole process, so a user's save has to raise it while holding the
 * record's lock.
 */
#include "transport/config_sync.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>

#include "platform/events.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/paths.hpp"
#include "transport/config_payloads.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::transport {
namespace {

using settings::DeviceAudioConfigV1;
using settings::DeviceConfigV1;
using util::Json;

// The pointer refers into `object`, so it is good only while that object lives unchanged. A
// non-object gives null, as a missing key does.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Tests presence, not type: a key sent as JSON null still counts as present, which keeps the
// fallbacks below from replacing it.
bool has_member(const Json& object, std::string_view key) { return member(object, key) != nullptr; }

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// The library keeps signed and unsigned integers apart, so both are checked: a signed 5 is
// accepted, while -1, 5.0 and "5" give nothing.
std::optional<std::uint64_t> non_negative_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// Out-of-range integers are clamped rather than rejected: 3000000000 becomes 2147483647. The
// unsigned case is handled first because reading a huge unsigned value as int64 could turn it
// negative.
std::optional<std::int32_t> integer_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (v->is_number_unsigned()) return static_cast<std::int32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), hi));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), lo, hi));
}

// Members an older firmware sends under other names, read only where the
// main member is missing.
void apply_alternative_members(DeviceConfigV1& c, const Json& obj) {
    // These flat names are looked at only when the whole "device" member is absent; a partial
    // "device" object is not topped up from them.
    if (!has_member(obj, "device")) {
        if (auto* s = string_member(obj, "device_id")) c.device.device_id = *s;
        if (auto* s = string_member(obj, "fw_variant")) c.device.fw_id = *s;
        if (auto* s = string_member(obj, "fw_version")) c.device.fw_version = *s;
    }
    if (const Json* display = member(obj, "display"); display && display->is_object()) {
        const Json* system = member(obj, "system");
        // Decided key by key: with display {"brightness_pct":40} and system {"time_24h":true}, the
        // brightness comes from display and the hour format stays with system. A "system" that is
        // not an object lacks every key.
        auto system_lacks = [&](std::string_view key) { return !system || !system->is_object() || !has_member(*system, key); };
        if (system_lacks("brightness_pct"))
            if (auto v = non_negative_member(*display, "brightness_pct")) c.system.brightness_pct = settings::cap_volume_pct(*v);
        if (system_lacks("time_24h"))
            if (auto v = bool_member(*display, "time_24h")) c.system.time_24h = *v;
        if (system_lacks("tz_offset_min"))
            if (auto v = integer_member(*display, "tz_offset_min")) c.system.tz_offset_min = *v;
    }
    if (const Json* persona = member(obj, "persona"); persona && persona->is_object() && !has_member(*persona, "custom_name")) {
        if (auto* name = string_member(*persona, "avatar_name")) {
            // The clock reports its built-in name when no pet name is set.
            const bool builtin = util::trim_unicode(*name).empty() || settings::is_default_avatar_name(*name);
            // An empty custom name stands for "no pet name set", so a blank or built-in avatar
            // name must not be stored as if the user had chosen it.
            c.persona.custom_name = builtin ? std::string() : *name;
        }
    }
    if (const Json* audio = member(obj, "audio"); audio && audio->is_object()) {
        if (!has_member(*audio, "volume_pct"))
            if (auto v = non_negative_member(*audio, "volume")) c.audio.volume_pct = settings::cap_volume_pct(*v);
        if (!has_member(*audio, "play_signature_on_done"))
            if (auto v = bool_member(*audio, "play_signature_on_complete")) c.audio.play_signature_on_done = *v;
        if (!has_member(*audio, "play_poetic_voice_on_done")) {
            // The name is picked by presence before its type is checked. If
            // "play_voice_on_complete" is present but not a boolean, "tts_enabled" is not tried
            // and the parsed value stays.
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
    // The JSON key looked up in the reply's "audio" object; when it is missing there, `copy` takes
    // that one field from the local record.
    std::string_view name;
    void (*copy)(DeviceAudioConfigV1& to, const DeviceAudioConfigV1& from);
};
// Key text and field both come from `m`, so they cannot drift apart. The lambda captures nothing,
// which is what lets it convert to the plain function pointer.
#define VANTREL_AUDIO_MEMBER(m) \
    DesktopAudioMember { #m, [](DeviceAudioConfigV1& to, const DeviceAudioConfigV1& from) { to.m = from.m; } }
// A desktop-decided audio field must be listed here. One left out would keep whatever parsing
// produced whenever the clock omits it, and the user's setting would be lost on the next read.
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

// Counts saves for the life of the process. Readers compare two values for equality; the number
// itself has no other meaning.
std::atomic<std::uint64_t> g_save_generation{0};

// A file whose metadata cannot be read gives no size rather than 0, so callers can tell "no clip"
// from an empty one.
std::optional<std::uint64_t> clip_file_size(const std::filesystem::path& path) {
    auto meta = settings::path_metadata(path);
    if (!meta) return std::nullopt;
    return meta->len;
}

// Sizes of the locally cached clip files, taken once at the start of a read and used by both the
// clock answer and the cached answer.
struct ClipSizes {
    std::optional<std::uint64_t> signature;
    std::optional<std::uint64_t> voice;
};

// A read from the clock, finished and stored (unless a save came first).
DeviceConfigV1 finish_clock_read(const DeviceConfigSyncTargets& t, DeviceConfigV1 merged, const DeviceConfigV1& local,
                                 const DeviceState& state, const ClipSizes& sizes, std::string_view via,
                                 std::uint64_t generation_at_start) {
    if (merged.audio.signature_sound == "custom" || state.fw_variant == "parlo-clock") {
        // The imported clip lives only on the desktop.
        merged.imported_chime = local.imported_chime;
        // With a local import present the sound is switched back to "custom", even if this
        // variant's reply named another signature sound.
        if (merged.imported_chime) merged.audio.signature_sound = "custom";
    }
    // For this variant the persona in the reply is dropped in favour of the live record's, read
    // here rather than from the earlier `local` copy.
    if (state.fw_variant == "parlo-clock") merged.persona = settings::device_config_snapshot(t.device_config).persona;
    if (merged.device.device_id.empty()) merged.device.device_id = device_id_from_mac(state.device_mac);
    // A size the clock reported wins; the local file's size only fills a gap.
    if (!merged.signature_adpcm_bytes && sizes.signature) merged.signature_adpcm_bytes = sizes.signature;
    if (!merged.custom_voice_bytes && sizes.voice) merged.custom_voice_bytes = sizes.voice;
    merged.sync_via = std::string(via);
    merged.synced_from_device = true;
    merged.updated_at = util::local_timestamp_iso();
    // Normalized before the lock is taken, so the file, the live record and the emitted event all
    // carry the same values.
    merged = settings::apply_device_config(std::move(merged));

    // The file write happens under the lock too, so a stale read can't
    // overwrite a newer save on disk either.
    const bool stored = t.device_config.write([&](DeviceConfigV1& live) {
        // Commits raise the counter under this same lock, so the check and the store cannot be
        // split by one. If the read began at 4 and a user save made it 5, the clock's values are
        // discarded here.
        if (device_config_save_generation() != generation_at_start) return false;
        (void)settings::save_device_config_file(merged);
        // The result of the file write is ignored, so the live record takes the clock's values
        // either way.
        live = merged;
        return true;
    });
    // A newer save won: the caller gets that record, and no event is emitted for the discarded
    // read.
    if (!stored) return settings::device_config_snapshot(t.device_config);
    (void)settings::emit_device_config(t.events, merged);
    return merged;
}

// Works on a copy: the live record and the file stay as they are, and just the caller and the
// event listeners see the adjusted record.
DeviceConfigV1 cache_answer(const DeviceConfigSyncTargets& t, const DeviceState& state, const ClipSizes& sizes) {
    DeviceConfigV1 c = settings::device_config_snapshot(t.device_config);
    if (c.device.device_id.empty()) c.device.device_id = device_id_from_mac(state.device_mac);
    // A blank variant or version in the device state says nothing new, so the cached one is kept.
    if (!util::trim_unicode(state.fw_variant).empty()) c.device.fw_id = settings::trim_to_max_bytes(state.fw_variant, 32);
    if (!util::trim_unicode(state.fw_version).empty())
        c.device.fw_version = settings::trim_to_max_bytes(state.fw_version, 24);
    if (sizes.signature) c.signature_adpcm_bytes = sizes.signature;
    if (sizes.voice) c.custom_voice_bytes = sizes.voice;
    c.sync_via = "cache";
    c.synced_from_device = false;
    c = settings::apply_device_config(std::move(c));
    (void)settings::emit_device_config(t.events, c);
    return c;
}

// The record the clock confirmed after a push.
DeviceConfigV1 confirmed_record(const DeviceConfigV1& pushed, const Json& reply) {
    // A bare acknowledgement such as {"ok":true} has no config section and fails to parse; the
    // pushed record then stands as confirmed. Otherwise the reply's values win, with desktop-only
    // audio members it omits taken from `pushed`.
    auto parsed = parse_device_config_response(reply);
    if (!parsed) return settings::apply_device_config(pushed);
    return merge_audio_config_from_reply(*parsed, pushed, reply);
}

}  // namespace

// Returns a reference into `reply`, or `reply` itself when it has no wrapper, so the reply must
// outlive the result. "config" wins over "device_config" even when it is not an object.
const Json& device_config_object_of(const Json& reply) {
    if (const Json* c = member(reply, "config")) return *c;
    if (const Json* c = member(reply, "device_config")) return *c;
    return reply;
}

Result<DeviceConfigV1> parse_device_config_response(const Json& reply) {
    const Json& obj = device_config_object_of(reply);
    if (!obj.is_object()) return make_error("Device config response is not a JSON object");
    // One known section or the exact schema name is enough. Without this test an acknowledgement
    // or unrelated object could be read as a configuration.
    const bool has_section = has_member(obj, "system") || has_member(obj, "display") || has_member(obj, "controls") ||
                             has_member(obj, "persona") || has_member(obj, "audio");
    const std::string* schema = string_member(obj, "schema");
    if (!has_section && !(schema && *schema == settings::kDeviceConfigSchema))
        return make_error("Response missing vantrel.device.config.v1 fields");
    auto read = settings::device_config_from_value(obj);
    if (!read) return make_error("Invalid DeviceConfigV1 JSON: " + read.error().text());
    DeviceConfigV1 c = std::move(*read);
    // Runs after the main parse, so it can overwrite values the reply did not send, and before
    // normalization, so older names go through the same limits.
    apply_alternative_members(c, obj);
    return settings::apply_device_config(std::move(c));
}

// Presence of the key decides, not its value: an empty string sent by the clock is kept, while an
// absent key takes the local value.
DeviceConfigV1 merge_audio_config_from_reply(const DeviceConfigV1& parsed, const DeviceConfigV1& local,
                                             const Json& reply) {
    DeviceConfigV1 out = parsed;
    const Json* audio = member(device_config_object_of(reply), "audio");
    const bool audio_object = audio && audio->is_object();
    for (const auto& m : kDesktopAudioMembers)
        if (!audio_object || !has_member(*audio, m.name)) m.copy(out.audio, local.audio);
    return settings::apply_device_config(std::move(out));
}

DeviceConfigV1 merge_device_config_reply(const DeviceConfigV1& parsed, const DeviceConfigV1& local,
                                         const Json& reply) {
    const Json* audio = member(device_config_object_of(reply), "audio");
    const bool reply_has_mode = audio && audio->is_object() && has_member(*audio, "on_done_mode");
    // The local mode belongs to the local flags. If the reply changes play_signature_on_done from
    // true to false and sends no on_done_mode, copying the local mode would pair it with flags it
    // was not chosen for.
    const bool flags_differ = parsed.audio.play_signature_on_done != local.audio.play_signature_on_done ||
                              parsed.audio.play_poetic_voice_on_done != local.audio.play_poetic_voice_on_done;
    const std::string clock_mode = parsed.audio.on_done_mode;
    DeviceConfigV1 out = merge_audio_config_from_reply(parsed, local, reply);
    // Puts back the mode from the parsed record, which the audio merge has just replaced with the
    // local one, then normalizes again because the record changed after the last pass.
    if (flags_differ && !reply_has_mode) {
        out.audio.on_done_mode = clock_mode;
        out = settings::apply_device_config(std::move(out));
    }
    return out;
}

// Keeps hex digits in upper case and skips everything else: "a4:cf:12:0b:3e:7d" becomes
// "A4CF120B3E7D". Digits past the twelfth are ignored, and fewer than twelve give an empty text.
std::string device_id_from_mac(std::string_view mac) {
    std::string id;
    for (char ch : mac) {
        if (id.size() == 12) break;
        if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) id += ch;
        else if (ch >= 'a' && ch <= 'f') id += static_cast<char>(ch - 'a' + 'A');
    }
    return id.size() == 12 ? id : std::string();
}

std::uint64_t device_config_save_generation() { return g_save_generation.load(std::memory_order_acquire); }

// Call this while holding the record's write lock. Raised outside it, a clock read could pass its
// check between the save and the count, and overwrite the save.
void note_device_config_saved() { g_save_generation.fetch_add(1, std::memory_order_acq_rel); }

void commit_user_device_config(util::Guarded<DeviceConfigV1>& live, DeviceConfigV1 config) {
    // Replacing the record and raising the counter form one step under the lock. The file is not
    // written here; that is left to the caller.
    live.write([&](DeviceConfigV1& c) {
        c = std::move(config);
        note_device_config_saved();
    });
}

// Blocks until the USB transaction ends. An {"ok":false} reply is still returned as a success, so
// callers must test for a refusal themselves.
Result<Json> usb_config_get_blocking(const ClockLinkContext& ctx, std::string_view preferred_port) {
    const Json request = {{"action", "config_get"}};
    auto reply = usb::run_usb_transaction(ctx, [&] {
        return usb::usb_mcp_transaction(ctx, preferred_port, request, kUsbConfigGetWaitMs, /*await_configuration=*/true);
    });
    if (!reply) return std::move(reply).error();
    return std::move(reply->reply);
}

DeviceConfigV1 device_config_get(const DeviceConfigSyncTargets& t) {
    // Must come before the snapshots. Taken after them, a save landing in between would go
    // unnoticed, and a merge built on the old `local` would replace it.
    const std::uint64_t generation_at_start = device_config_save_generation();
    const settings::DesktopSettings s = settings::settings_snapshot(t.settings);
    const DeviceState state = t.device_state.snapshot();
    const ClipSizes sizes{clip_file_size(settings::signature_sound_cache_path()),
                          clip_file_size(settings::poetic_voice_cache_path())};
    const DeviceConfigV1 local = settings::device_config_snapshot(t.device_config);

    const std::string_view mode = normalize_transport_mode(s.transport_mode);
    if (transport_mode_allows_usb(mode, s.preferred_usb_port)) {
        std::optional<Json> reply;
        try {
            auto r = usb_config_get_blocking(clone_clock_link_context(t.clock_link), s.preferred_usb_port);
            // A refusal leaves `reply` empty, just like a failed transaction, and the LAN gets its
            // turn unless the mode is "usb".
            if (r && !reply_says_not_ok(*r)) reply = std::move(*r);
        } catch (const std::exception&) {
            // A failed task counts as a failed USB attempt.
        }
        if (reply) {
            // A reply that does not parse falls through as well, so in mode "auto" a USB answer
            // without configuration still leads to the LAN attempt.
            if (auto parsed = parse_device_config_response(*reply))
                return finish_clock_read(t, merge_device_config_reply(*parsed, local, *reply), local, state, sizes,
                                         "usb", generation_at_start);
        }
        if (mode == "usb") return cache_answer(t, state, sizes);
    }
    if (mode == "usb") return cache_answer(t, state, sizes);

    for (const std::string& base : lan::clock_base_url_candidates(t.clock_link, s.clock_url, mode)) {
        lan::ClockHttpResult r = lan::get_clock_json(t.clock_link, base, kDeviceConfigPath, kLanConfigGetTimeoutMs);
        // A failed request moves on to the next candidate address. The first one that answers
        // settles the search: if its reply does not parse, the loop ends and the cached record is
        // answered.
        if (!r) continue;
        const Json& reply = r.value();
        auto parsed = parse_device_config_response(reply);
        if (!parsed) break;
        return finish_clock_read(t, merge_device_config_reply(*parsed, local, reply), local, state, sizes, "http",
                                 generation_at_start);
    }
    return cache_answer(t, state, sizes);
}

Result<DeviceConfigPushResult> push_device_config(const ClockLinkContext& ctx, std::string_view clock_url,
                                                  std::string_view transport_mode, std::string_view preferred_port,
                                                  const DeviceConfigV1& record) {
    const Json payload = build_clock_config_payload(record);
    const std::string text = util::dump_json(payload);
    // Checked before either route is tried, on the payload alone without the USB request around
    // it. A text of exactly the limit passes.
    if (text.size() > kDeviceConfigPayloadLimit)
        return make_error("Device config payload too large: " + std::to_string(text.size()) + " B (max " +
                          std::to_string(kDeviceConfigPayloadLimit) + ")");

    const std::string_view mode = normalize_transport_mode(transport_mode);
    auto usb_leg = [&]() -> Result<DeviceConfigPushResult> {
        const Json request = {{"action", "config_set"}, {"config", payload}};
        VANTREL_TRY(usb::UsbMcpReply usb, usb::usb_mcp_request_1600ms(ctx, preferred_port, request));
        // A refusal becomes an error here, so in mode "auto" the same record is then offered over
        // the LAN; in mode "usb" the refusal text is the final answer.
        if (reply_says_not_ok(usb.reply)) return clock_refusal_error(usb.reply, "usb_config_set_failed");
        return DeviceConfigPushResult{"usb", confirmed_record(record, usb.reply)};
    };
    auto lan_leg = [&]() -> Result<DeviceConfigPushResult> {
        // The LAN path takes the bare payload; the "action" and "config" wrapper belongs to the
        // USB request.
        lan::ClockHttpResult r = lan::try_clock_http_candidates(ctx, clock_url, mode, kDeviceConfigPath, payload,
                                                      kLanConfigPushTimeoutMs);
        if (!r) return make_error(r.error().message);
        // A clock that refuses the configuration says so in a 2xx reply.
        if (reply_says_not_ok(r.value())) return clock_refusal_error(r.value(), "http_config_set_failed");
        return DeviceConfigPushResult{"http", confirmed_record(record, r.value())};
    };
    // The prefix appears only when the USB leg throws in mode "usb". In mode "auto" the exception
    // is dropped and the LAN leg's outcome is returned.
    return usb_then_lan(mode, preferred_port, "usb_config_set_join_err: ", usb_leg, lan_leg);
}

Result<ClockCommandResult> push_agent_config(const ClockLinkContext& ctx, std::string_view clock_url,
                                             std::string_view transport_mode, std::string_view preferred_port,
                                             std::uint8_t volume, bool muted) {
    // Both bodies carry the capped value, so a volume of 130 is sent as 100.
    const unsigned capped = std::min<unsigned>(volume, 100);
    const Json request = {{"action", "set_config"}, {"volume", capped}, {"mute", muted}};
    // The same settings without "action", for the direct POST that the LAN leg tries before
    // falling back to the MCP request.
    const Json direct = {{"volume", capped}, {"mute", muted}};
    const std::string detail =
        "音量=" + std::to_string(volume) + "%, 静音=" + (muted ? std::string("true") : std::string("false"));
    return send_mcp_command_to_clock(ctx, clock_url, transport_mode, preferred_port, detail, request,
                                     kAgentConfigPath, direct, kAgentConfigTimeoutMs);
}

}  // namespace vantrel::transport
