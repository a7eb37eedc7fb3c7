/*
 * Carries the page's sound commands to the audio and transport code and turns the results into
 * JSON text. Four of the six handlers yield a clock command result and share `answer`; the sound
 * check writes its reply field by field, and the scene preview receives its JSON ready to dump.
 * Settings, route and clock link are taken from the shared state on each call, so nothing is kept
 * here between commands.
 */
#include "app/commands/audio.hpp"

#include "app/audio/audio_settings.hpp"
#include "app/audio/clock_audio_check.hpp"
#include "app/audio/scene_preview.hpp"
#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "settings/settings_store.hpp"
#include "transport/ops/audio/clock_audio.hpp"

namespace vantrel::app::commands {
namespace {

using transport::ClockCommandResult;

// Passes an error through unchanged, so only a result that arrived is written as JSON.
CommandOutcome answer(Result<ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

// The clock is required.
CommandOutcome set_clock_audio(const CommandContext& ctx, std::uint8_t volume, bool muted) {
    // This command has no speech argument, so nullopt says "not given" rather than false.
    return answer(audio::apply_audio_settings(*ctx.state, ctx.app, volume, muted, std::nullopt, true));
}

// The two optional flags are treated differently: an absent `requireDevice` becomes false, while
// an absent `ttsEnabled` is passed on as absent, so that "not given" stays distinct from "off".
CommandOutcome set_audio_config(const CommandContext& ctx, std::uint8_t volume, bool muted,
                                std::optional<bool> tts_enabled, std::optional<bool> require_device) {
    return answer(
        audio::apply_audio_settings(*ctx.state, ctx.app, volume, muted, tts_enabled, require_device.value_or(false)));
}

// The name goes to the clock unchecked ("click" as its "ptt").
CommandOutcome play_clock_chime(const CommandContext& ctx, std::string chime) {
    const state::AppState& s = *ctx.state;
    // The route is worked out from the current settings on each call, so a changed setting counts
    // from the next chime on.
    const auto route = transport::clock_route_of(settings::settings_snapshot(s.settings));
    return answer(transport::send_clock_chime(s.clock_link, route, chime));
}

// Spoken in the clock's configured voice and played on the clock.
CommandOutcome speak_tts_to_clock(const CommandContext& ctx, std::string text) {
    return answer(audio::speak_text_on_clock(*ctx.state, ctx.app, text));
}

util::OrderedJson optional_json(bool present, auto value) {
    return present ? util::OrderedJson(std::move(value)) : util::OrderedJson(nullptr);
}

// {"ok", "mode", "synced_via", "detail", "played_on_clock", "played_on_mac",
// "voice_used", "text_used", "adpcm_bytes"}.
CommandOutcome device_audio_test(const CommandContext& ctx, std::optional<audio::DeviceAudioTestRequest> req) {
    // A missing request is replaced by a default-constructed one. An error leaves the function
    // here, which is why "ok" below can be a constant true: a failed check never reaches the
    // reply.
    VANTREL_TRY(audio::ClockAudioCheck check,
                audio::clock_audio_check(*ctx.state, ctx.app, req.value_or(audio::DeviceAudioTestRequest{})));
    const auto& voice = check.voice;
    util::OrderedJson reply;
    reply["ok"] = true;
    reply["mode"] = check.mode;
    reply["synced_via"] = check.synced_via;
    reply["detail"] = check.detail;
    reply["played_on_clock"] = check.played_on_clock;
    reply["played_on_mac"] = check.played_on_mac;
    reply["voice_used"] = optional_json(voice.has_value(), voice ? voice->voice_used : std::string());
    reply["text_used"] = optional_json(voice.has_value(), voice ? voice->text_used : std::string());
    // Without a voice the size passed in is 0 but the reply holds null, so a 0 on the page means a
    // voice whose clip was empty.
    reply["adpcm_bytes"] = optional_json(voice.has_value(), voice ? voice->adpcm.size() : std::size_t{0});
    return util::dump_json(reply);
}

// A scene heard with the stored or a given configuration, never stored.
CommandOutcome preview_audio_scene_cmd(const CommandContext& ctx, std::string scene,
                                       std::optional<settings::DeviceConfigV1> config) {
    // The configuration is moved into the preview call and not written to the state here; an
    // absent one stays absent.
    VANTREL_TRY(util::OrderedJson reply,
                audio::preview_audio_scene(ctx.state, ctx.app, *ctx.runtime, scene, std::move(config)));
    return util::dump_json(reply);
}

}  // namespace

void register_audio(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    table.add(command("set_clock_audio", async, set_clock_audio, Arg<std::uint8_t>{"volume"}, Arg<bool>{"muted"}));
    table.add(command("set_audio_config", async, set_audio_config, Arg<std::uint8_t>{"volume"}, Arg<bool>{"muted"},
                      OptionalArg<bool>{"ttsEnabled"}, OptionalArg<bool>{"requireDevice"}));
    table.add(command("play_clock_chime", async, play_clock_chime, Arg<std::string>{"chime"}));
    table.add(command("speak_tts_to_clock", async, speak_tts_to_clock, Arg<std::string>{"text"}));
    // A record argument carries its record's name, which the manifest can list, and the function
    // that reads it from the JSON value.
    table.add(command("device_audio_test", async, device_audio_test,
                      OptionalRecordArg<audio::DeviceAudioTestRequest>{"req", "DeviceAudioTestRequest",
                                                                      audio::read_device_audio_test_request}));
    table.add(command("preview_audio_scene_cmd", async, preview_audio_scene_cmd, Arg<std::string>{"scene"},
                      OptionalRecordArg<settings::DeviceConfigV1>{"config", "DeviceConfigV1",
                                                                  settings::device_config_from_value}));
}

}  // namespace vantrel::app::commands
