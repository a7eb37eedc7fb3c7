/*
 * Applies volume and mute to the desktop's own records first and to the clock second, and sends
 * chimes and speech to the clock. `apply_audio_settings` changes the device state, the tray and
 * the device configuration in that order, announcing each record after its change, and only then
 * decides whether the clock must be told. The handlers below wrap it and the transport calls as
 * commands. Speech runs from synthesis through conversion to delivery, and a failure at one stage
 * skips the later ones.
 */
#include "app/commands/audio_commands.hpp"

#include <algorithm>
#include <chrono>

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "app/tray.hpp"
#include "media/clock_clip.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_lines.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/audio/clock_audio.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/time.hpp"

namespace vantrel::app::commands {
namespace {

using transport::ClockCommandResult;

CommandOutcome answer(Result<ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

// A success that did not reach the clock; the mode "local" lets the caller tell it from a clock's
// own answer.
ClockCommandResult local_result(std::string detail) { return ClockCommandResult{true, "local", std::move(detail), {}}; }

}  // namespace

Result<ClockCommandResult> apply_audio_settings(const platform::EventSink& app, state::AppState& state, std::uint8_t volume,
                                                bool muted, std::optional<bool> tts_enabled, bool require_clock) {
    const transport::ClockRoute route = transport::clock_route_of(settings::settings_snapshot(state.settings));
    // Capped once here so that the device state, the configuration, the clock and the reply text
    // agree: 130 becomes 100 in all four.
    const std::uint8_t v = std::min<std::uint8_t>(volume, 100);

    // The record is returned by value from inside the write, so the event and the `connected` test
    // below use exactly the state this change produced, even if another write follows.
    const transport::DeviceState device = state.device_state.write([&](transport::DeviceState& d) {
        d.volume = v;
        d.muted = muted;
        // An absent flag leaves the stored one as it was. The flag goes to the device state only,
        // not to the configuration below or to the push.
        if (tts_enabled) d.tts_enabled = *tts_enabled;
        return d;
    });
    (void)state::emit_device_state(app, device);

    set_tray_mute_checked(state, muted);

    const settings::DeviceConfigV1 config = state.device_config.change([&](settings::DeviceConfigV1& c) {
        c.audio.volume_pct = v;
        c.audio.muted = muted;
    });
    (void)state::emit_device_config(app, config);

    // With volume 130, muted false, no connection and the clock not required, this answers
    // "Updated local audio: volume=100%, muted=false". When the clock is required, the push is
    // tried even though the state says it is not connected.
    if (!device.connected && !require_clock)
        return local_result("Updated local audio: volume=" + std::to_string(v) + "%, muted=" + (muted ? "true" : "false"));
    auto pushed = transport::push_agent_config(state.clock_link, route, v, muted);
    // A success is returned as it is, and so is an error when the clock is required. Otherwise the
    // error becomes part of a successful local answer, because the changes above already stand.
    if (pushed || require_clock) return pushed;
    return local_result("Updated local audio (clock sync deferred: " + pushed.error().text() + ")");
}

namespace {

// The clock is required.
CommandOutcome set_clock_audio(const CommandContext& ctx, std::uint8_t volume, bool muted) {
    return answer(apply_audio_settings(ctx.app, *ctx.state, volume, muted, std::nullopt, true));
}

CommandOutcome set_audio_config(const CommandContext& ctx, std::uint8_t volume, bool muted,
                                std::optional<bool> tts_enabled, std::optional<bool> require_device) {
    return answer(apply_audio_settings(ctx.app, *ctx.state, volume, muted, tts_enabled, require_device.value_or(false)));
}

// The name goes to the clock unchecked ("click" as its "ptt").
CommandOutcome play_clock_chime(const CommandContext& ctx, const std::string& chime) {
    const state::AppState& s = *ctx.state;
    const auto route = transport::clock_route_of(settings::settings_snapshot(s.settings));
    return answer(transport::send_clock_chime(s.clock_link, route, chime));
}

// Spoken in the clock's configured voice and played on the clock.
CommandOutcome speak_tts_to_clock(const CommandContext& ctx, const std::string& text) {
    state::AppState& s = *ctx.state;
    const auto settings = settings::settings_snapshot(s.settings);
    const auto config = s.device_config.snapshot();
    VANTREL_TRY(speech::SynthesizedSpeech speech,
                speech::synthesize_completion_voice(text, settings, config, std::nullopt));
    // Recorded before conversion and delivery, so the new balance is kept even if one of those
    // fails. The event goes out only when the call hands back changed settings.
    if (auto changed = settings::set_cloud_credits_balance(s.settings, speech.credits_remaining))
        (void)state::emit_settings_changed(ctx.app, *changed);
    // A cloud voice failed and the local voice spoke instead.
    if (speech.local_fallback) (void)state::emit_voice_fallback_tts(ctx.app, speech.engine);
    VANTREL_TRY(media::ClockAdpcmClip clip, media::wav_to_clock_adpcm(speech.wav));
    // Taken after synthesis and conversion, so the time they took is not counted in what the
    // transport measures from this point.
    const auto started = std::chrono::steady_clock::now();
    VANTREL_TRY(ClockCommandResult result, transport::prepare_clock_adpcm_clips(
                                               started, s.clock_link, transport::clock_route_of(settings), clip));
    // Names the engine that really spoke, which after a fallback is the local one.
    result.detail += " (Voice: " + speech.engine + ")";
    return transport::clock_command_result_to_json(result);
}

}  // namespace

// These four names are also registered by `register_audio`. As `build_command_table` refuses a
// name added twice, one table can take only one of the two groups.
void register_audio_commands(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add(command("set_clock_audio", async, set_clock_audio, Arg<std::uint8_t>{"volume"}, Arg<bool>{"muted"}));
    table.add(command("set_audio_config", async, set_audio_config, Arg<std::uint8_t>{"volume"}, Arg<bool>{"muted"},
                      OptionalArg<bool>{"ttsEnabled"}, OptionalArg<bool>{"requireDevice"}));
    table.add(command("play_clock_chime", async, play_clock_chime, Arg<std::string>{"chime"}));
    table.add(command("speak_tts_to_clock", async, speak_tts_to_clock, Arg<std::string>{"text"}));
}

}  // namespace vantrel::app::commands
