/*
 * Extends the plain commit with two audio steps that run on the record just stored: the imported
 * clip is uploaded, then the completion voice is delivered if it is out of date. Early returns end
 * the work as soon as the voice needs nothing. The commit's revision is kept to the end, where it
 * guards the second store that records how the voice delivery went.
 */
#include "app/device_config/save_with_audio.hpp"

#include <utility>

#include "app/device_config/commit.hpp"
#include "app/voice/completion_voice.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/music_clip.hpp"
#include "settings/device_language.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/uploads/uploads.hpp"

namespace vantrel::app::device_config {
namespace {

using settings::DeviceConfigV1;

constexpr std::string_view kParloClock = "parlo-clock";

}  // namespace

Result<SavedWithAudio> save_device_config_with_audio(state::AppState& s, const platform::EventSink& app,
                                                     runtime::Runtime* runtime, DeviceConfigV1 config,
                                                     bool retry_voice_sync) {
    VANTREL_TRY(CommittedDeviceConfig committed, commit_device_config_counted(s, app, runtime, std::move(config)));
    SavedWithAudio out{std::move(committed.config), false, std::nullopt};
    DeviceConfigV1& f = out.config;
    const DeviceConfigV1& previous = committed.previous;

    // Stays empty while the clock is not connected, which skips the upload; for the voice step,
    // the firmware id in the record then takes its place.
    std::optional<std::string> variant;
    {
        const transport::DeviceState state = s.device_state.snapshot();
        if (state.connected) variant = state.fw_variant;
    }
    if (variant && *variant != kParloClock && f.imported_chime) {
        const transport::ClockRoute route = transport::clock_route_of(settings::settings_snapshot(s.settings));
        // A failure from here on ends the call with an error although the commit stands: the
        // configuration is already stored, announced and mirrored.
        VANTREL_TRY(media::ClockAdpcmClip clip, media::decode_music_clip(*f.imported_chime));
        VANTREL_TRY(transport::ClockCommandResult uploaded,
                    transport::upload_signature_sound(s.clock_link, route, clip, /*activate=*/true));
        (void)uploaded;
    }
    if (!variant) variant = f.device.fw_id;
    if (*variant == kParloClock) return out;  // that firmware has no completion voice
    if (!voice::uses_completion_phrase(f)) return out;

    const std::string key = voice::own_completion_voice_key(f);
    // Both records must use a phrase, have reached the clock and share the same key. An equal key
    // alone is not enough: if the previous record was marked not synced, the voice is sent again.
    const bool unchanged = voice::uses_completion_phrase(previous) && previous.synced_from_device == true &&
                           voice::own_completion_voice_key(previous) == key && f.synced_from_device == true;
    if (!retry_voice_sync && unchanged) return out;
    if (f.synced_from_device != true) {
        // The clock did not take the configuration; the next save tries again.
        out.completion_voice_pending = true;
        return out;
    }
    if (voice::clock_speaks_builtin_voice(s.device_state.snapshot(), f, f.audio.poetic_custom_text))
        return out;  // the clock speaks the phrase in its own voice

    auto synced = voice::sync_completion_voice(settings::effective_device_language(f), f.audio.poetic_custom_text, s,
                                               settings::settings_snapshot(s.settings), f, false);
    if (!synced) {
        out.completion_voice_pending = true;
        out.completion_voice_error = synced.error().text();
    } else if (!synced->via) {
        // A result without `via` counts as not delivered although the call itself succeeded, and
        // its detail becomes the error text.
        out.completion_voice_pending = true;
        out.completion_voice_error = synced->detail;
    } else {
        f.custom_voice_bytes = synced->adpcm.size();
    }
    // Once stored, the cleared mark makes `unchanged` false in the next save, which is what brings
    // about the retry.
    if (out.completion_voice_pending) f.synced_from_device = false;

    // Stored only when no other save came in meanwhile: the time stamp has
    // whole seconds, the revision tells saves within one second apart.
    VANTREL_TRY(const bool stored, s.device_config.commit_if_unchanged(f, committed.revision, f.updated_at));
    if (stored) (void)state::emit_device_config(app, f);
    return out;
}

}  // namespace vantrel::app::device_config
