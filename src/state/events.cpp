/*
 * Turns records into web interface events by pairing each with its event name and JSON form, then
 * handing both to the sink. The state, settings, character store and device config arrive as
 * finished text through emit, while the mirror, card, voice and tool call payloads are JSON values
 * that go through emit_json. No emitter takes a lock or keeps a copy, so the caller must hold a
 * record that nobody changes during the call.
 */
#include "state/events.hpp"

#include "settings/settings_store.hpp"

namespace vantrel::state {

Status emit_device_state(const platform::EventSink& app, const transport::DeviceState& state) {
    auto text = transport::device_state_to_json(state);
    // Serialising the state can fail on its own; then its error is returned and no event goes out.
    if (!text) return std::move(text).error();
    return app.emit(platform::kEventState, std::move(*text));
}

Status emit_mirror(const platform::EventSink& app, const media::ScreenCapture& capture) {
    return platform::emit_json(app, platform::kEventMirror, media::screen_capture_to_json(capture));
}

Status emit_rich_card_trigger(const platform::EventSink& app, const util::OrderedJson& card) {
    return platform::emit_json(app, platform::kEventRichCardTrigger, card);
}

Status emit_voice_fallback_tts(const platform::EventSink& app, std::string_view voice) {
    util::OrderedJson payload;
    payload["kind"] = "tts";
    // The JSON value needs a string of its own, because voice is only a view of the caller's text.
    payload["voice"] = std::string(voice);
    return platform::emit_json(app, platform::kEventVoiceFallback, payload);
}

Status emit_settings_changed(const platform::EventSink& app, const settings::DesktopSettings& settings) {
    return app.emit(platform::kEventSettings, settings::write_settings_json(settings));
}

Status emit_characters_changed(const platform::EventSink& app, const settings::CharacterStore& store) {
    return app.emit(platform::kEventCharacters, settings::character_store_to_json(store));
}

Status emit_device_config(const platform::EventSink& app, const settings::DeviceConfigV1& config) {
    return app.emit(platform::kEventDeviceConfig, settings::device_config_to_json_string(config));
}

Status emit_tool_call(const platform::EventSink& app, const ToolCallLogEntry& entry) {
    return platform::emit_json(app, platform::kEventToolCall, tool_call_log_entry_json(entry));
}

}  // namespace vantrel::state
