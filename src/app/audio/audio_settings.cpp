#include "app/audio/audio_settings.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/tray.hpp"
#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "media/clock_clip.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_lines.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/error_codes.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/audio/speech_delivery.hpp"

namespace vantrel::app::audio {
namespace {

using transport::ClockCommandResult;

ClockCommandResult local_result(std::string detail) { return ClockCommandResult{true, "local", std::move(detail), {}}; }

struct Level {
    std::uint8_t volume = 0;
    bool muted = false;
    bool operator==(const Level&) const = default;
};

// The clock answered and said no: a refusal inside its answer, its line
// protocol's rejection or an error status. A clock that did not answer is
// not a refusal (the change waits for the next sync).
bool refused_by_clock(const Result<ClockCommandResult>& pushed) {
    if (pushed) return !transport::accepted_by_clock(pushed);
    const std::string_view code = pushed.error().code();
    return code == transport::errc::kUsbHilError || code == transport::errc::kHttpStatus;
}

// Puts back what the records held before the refused change, unless another
// change came meanwhile (the later writer wins, as always).
void restore_level(state::AppState& state, const platform::EventSink& app, Level refused, Level before_state,
                   Level before_config) {
    bool state_restored = false;
    const transport::DeviceState device = state.device_state.write([&](transport::DeviceState& d) {
        if (Level{d.volume, d.muted} == refused) {
            d.volume = before_state.volume;
            d.muted = before_state.muted;
            state_restored = true;
        }
        return d;
    });
    if (state_restored) {
        (void)state::emit_device_state(app, device);
        set_tray_mute_checked(state, device.muted);
    }
    const auto config = state.device_config.mirror(
        [&](settings::DeviceConfigV1& c) {
            if (Level{c.audio.volume_pct, c.audio.muted} != refused) return false;
            c.audio.volume_pct = before_config.volume;
            c.audio.muted = before_config.muted;
            return true;
        },
        state::DeviceConfigStore::Stamp::now);
    if (config) (void)state::emit_device_config(app, *config);
}

}  // namespace

Result<ClockCommandResult> apply_audio_settings(state::AppState& state, const platform::EventSink& app,
                                                std::uint8_t volume, bool muted, std::optional<bool> tts_enabled,
                                                bool require_clock) {
    const transport::ClockRoute route = transport::clock_route_of(settings::settings_snapshot(state.settings));
    const std::uint8_t v = std::min<std::uint8_t>(volume, 100);

    Level before_state;
    const transport::DeviceState device = state.device_state.write([&](transport::DeviceState& d) {
        before_state = {d.volume, d.muted};
        d.volume = v;
        d.muted = muted;
        if (tts_enabled) d.tts_enabled = *tts_enabled;
        return d;
    });
    (void)state::emit_device_state(app, device);

    set_tray_mute_checked(state, muted);

    Level before_config;
    const settings::DeviceConfigV1 config = state.device_config.change([&](settings::DeviceConfigV1& c) {
        before_config = {c.audio.volume_pct, c.audio.muted};
        c.audio.volume_pct = v;
        c.audio.muted = muted;
    });
    (void)state::emit_device_config(app, config);

    if (!device.connected && !require_clock)
        return local_result("Updated local audio: volume=" + std::to_string(v) + "%, muted=" + (muted ? "true" : "false"));
    auto pushed = transport::push_agent_config(state.clock_link, route, v, muted);
    if (!refused_by_clock(pushed)) {
        if (pushed || require_clock) return pushed;
        return local_result("Updated local audio (clock sync deferred: " + pushed.error().text() + ")");
    }
    // The clock answered and kept its own level: what it turned down is not
    // kept here, or the next configuration save would send it again.
    restore_level(state, app, {v, muted}, before_state, before_config);
    if (require_clock) return pushed;
    // Nothing was updated and nothing waits for a later sync: the answer is
    // the clock's refusal (its reason word, or its line protocol's error),
    // with the level as the records hold it now.
    const settings::DeviceConfigV1 kept = state.device_config.snapshot();
    std::string via = "http";
    std::string reason;
    util::Json reply;
    if (pushed) {
        via = pushed->via;
        reason = pushed->detail;
        reply = std::move(pushed->data);
    } else {
        if (pushed.error().code() == transport::errc::kUsbHilError) via = "usb";
        reason = pushed.error().text();
    }
    return ClockCommandResult{false, std::move(via),
                              "The clock refused the audio change (" + reason + "); the level is unchanged: volume=" +
                                  std::to_string(kept.audio.volume_pct) + "%, muted=" +
                                  (kept.audio.muted ? "true" : "false"),
                              std::move(reply)};
}

Result<ClockCommandResult> speak_text_on_clock(state::AppState& s, const platform::EventSink& app,
                                               std::string_view text) {
    const auto settings = settings::settings_snapshot(s.settings);
    const auto config = s.device_config.snapshot();
    VANTREL_TRY(speech::SynthesizedSpeech speech,
                speech::synthesize_completion_voice(text, settings, config, std::nullopt));
    state::store_cloud_credits_balance(s, app, speech.credits_remaining);
    // A cloud voice failed and the local voice spoke instead.
    if (speech.local_fallback) (void)state::emit_voice_fallback_tts(app, speech.engine);
    VANTREL_TRY(media::ClockAdpcmClip clip, media::wav_to_clock_adpcm(speech.wav));
    const auto started = std::chrono::steady_clock::now();
    VANTREL_TRY(ClockCommandResult result, transport::prepare_clock_adpcm_clips(
                                               started, s.clock_link, transport::clock_route_of(settings), clip));
    result.detail += " (Voice: " + speech.engine + ")";
    return result;
}

}  // namespace vantrel::app::audio
