/*
 * Turns Base64 clips handed over by the page into clips the clock holds. Both uploads go the same
 * way: decode, check the size, write the clip to disk, send it to the clock, record it in the
 * configuration and announce that. An error in one of the steps up to the upload ends the call
 * there, so the configuration changes only after the clock link reported success, while the file
 * on disk may already be the new clip. A custom voice also leaves its key in the shared state,
 * where the voice sync looks for it.
 */
#include "app/voice/clip_uploads.hpp"

#include <cmath>

#include "app/voice/completion_voice.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "settings/device_config.hpp"
#include "settings/device_language.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_lines.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app::voice {
namespace {

using settings::DeviceConfigV1;

constexpr std::string_view kBase64Reason = "Invalid Base64 text";

std::string size_error(std::string_view what, std::size_t n, std::size_t max) {
    return std::string(what) + " ADPCM size " + std::to_string(n) + " B out of range (4..=" + std::to_string(max) +
           " B)";
}

// A view into the vector, not a copy: the bytes must outlive its use, as they do within one write
// call.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The data directory may be missing; the write then reports why.
Status cache_clip(const std::filesystem::path& path, const std::vector<std::uint8_t>& clip) {
    (void)util::ensure_private_dir(settings::app_data_dir());
    return util::write_file_atomic(path, as_text(clip));
}

// Blank means the clock's own language, and so do the "follow" words.
std::string voice_language(const std::optional<std::string>& given, const DeviceConfigV1& config) {
    // Points into the caller's text, so nothing is copied until a language is chosen. Absent, "  "
    // and "Auto" all end in the clock's own language.
    const std::string_view lang = given ? util::trim_unicode(*given) : std::string_view();
    if (lang.empty() || util::equals_ignore_ascii_case(lang, "follow_ui") ||
        util::equals_ignore_ascii_case(lang, "follow-ui") || util::equals_ignore_ascii_case(lang, "auto"))
        return std::string(settings::effective_device_language(config));
    return std::string(settings::normalize_clock_language(lang));
}

// The WAV beside the clip is only for playback here; losing it costs nothing.
void cache_clip_wav(const std::vector<std::uint8_t>& clip) {
    // A clip that does not decode writes no WAV and does not stop the upload.
    auto samples = media::decode_ima_adpcm(clip);
    if (!samples) return;
    (void)util::write_file_atomic(speech::poetic_voice_wav_path(),
                                  as_text(media::write_wav_pcm16(media::kClockSampleRate, *samples)));
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_custom_voice_payload(std::string_view text) {
    std::string_view payload = util::trim_unicode(text);
    // The 7 is the length of "base64,": "data:audio/x;base64,AAAA" leaves "AAAA". Text without the
    // marker is taken whole.
    if (const auto at = payload.find("base64,"); at != std::string_view::npos) payload.remove_prefix(at + 7);
    const std::string compact = util::remove_unicode_whitespace(payload);
    // Checked after the prefix and the white space are gone, so a data URL with nothing behind its
    // marker is reported as empty and not as bad Base64.
    if (compact.empty()) return make_error("Custom voice ADPCM payload is empty");
    auto bytes = util::base64_decode(compact);
    if (!bytes) return make_error("Invalid Base64 custom voice ADPCM payload: " + std::string(kBase64Reason));
    return std::move(*bytes);
}

std::uint64_t clip_duration_ms(std::size_t bytes) {
    // The guard keeps the unsigned subtraction from wrapping for a clip no longer than its header.
    // 8010 bytes give 8006 * 2 = 16012 samples, or 1000.75 ms, which rounds to 1001.
    const double samples = bytes > 4 ? static_cast<double>(bytes - 4) * 2.0 : 0.0;
    return static_cast<std::uint64_t>(std::round(samples / 16000.0 * 1000.0));
}

Result<SignatureUpload> upload_signature_clip(state::AppState& s, const platform::EventSink& app,
                                              std::string_view b64, std::optional<bool> activate_arg) {
    // Only the ends are trimmed here; a data URL prefix is not cut off as it is for a custom
    // voice.
    auto decoded = util::base64_decode(util::trim_unicode(b64));
    if (!decoded) return make_error("Invalid Base64 signature ADPCM payload: " + std::string(kBase64Reason));
    const std::vector<std::uint8_t> clip = std::move(*decoded);
    const std::size_t n = clip.size();
    if (n < transport::kSignatureSoundMinBytes || n > transport::kSignatureSoundMaxBytes)
        return make_error(size_error("Signature sound", n, transport::kSignatureSoundMaxBytes));
    // Written before the upload, so a disk error means that nothing is sent.
    if (auto st = cache_clip(settings::signature_sound_cache_path(), clip); !st)
        return make_error("Failed caching signature ADPCM locally: " + st.error().text());
    const bool activate = activate_arg.value_or(true);

    const auto route = transport::clock_route_of(settings::settings_snapshot(s.settings));
    VANTREL_TRY(transport::ClockCommandResult result,
                transport::upload_signature_sound(s.clock_link, route, clip, activate));
    // The change works on the live record after the upload and touches only these fields, so
    // settings altered while the clock was busy are kept. Without `activate` the chosen signature
    // sound stays as it was.
    const DeviceConfigV1 stored = s.device_config.change([&](DeviceConfigV1& c) {
        c.signature_adpcm_bytes = n;
        if (activate) c.audio.signature_sound = "custom";
        c.sync_via = result.via;
    });
    (void)state::emit_device_config(app, stored);
    return SignatureUpload{std::move(result), n, stored};
}

Result<CustomVoiceUpload> upload_custom_voice_clip(state::AppState& s, const platform::EventSink& app,
                                                   std::string_view b64, const std::optional<std::string>& voice_lang,
                                                   const std::optional<std::string>& poetic_text) {
    VANTREL_TRY(const std::vector<std::uint8_t> clip, decode_custom_voice_payload(b64));
    const std::size_t n = clip.size();
    if (n < transport::kCustomVoiceMinBytes || n > transport::kCustomVoiceMaxBytes)
        return make_error(size_error("Custom voice", n, transport::kCustomVoiceMaxBytes));

    const auto route = transport::clock_route_of(settings::settings_snapshot(s.settings));
    const DeviceConfigV1 config = s.device_config.snapshot();
    const std::string lang = voice_language(voice_lang, config);
    // Only an absent text falls back to the configuration; a given empty one stays empty.
    const std::string text =
        util::trim_to_max_bytes(poetic_text ? *poetic_text : config.audio.poetic_custom_text, transport::kPoeticTextMaxBytes);

    if (auto st = cache_clip(settings::poetic_voice_cache_path(), clip); !st)
        return make_error("Failed caching custom voice ADPCM locally: " + st.error().text());
    cache_clip_wav(clip);

    VANTREL_TRY(transport::ClockCommandResult result, transport::upload_custom_voice(s.clock_link, route, clip, lang, text));
    // The language and the line are not stored in the configuration here, which is why the key
    // below is built from `lang` and `text` and not from the record's own values.
    const DeviceConfigV1 stored = s.device_config.change([&](DeviceConfigV1& c) {
        c.custom_voice_bytes = n;
        c.sync_via = result.via;
    });
    // The clock holds this voice now: a sync of the same voice leaves it there.
    s.synced_completion_voice_key.set(completion_voice_key(stored, lang, text));
    (void)state::emit_device_config(app, stored);
    return CustomVoiceUpload{std::move(result), lang, text, n, stored};
}

}  // namespace vantrel::app::voice
