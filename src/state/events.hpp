#pragma once
// Emitters of the events to the web interface. Commands emit after they
// released the record's lock. Every emitter gives the framework's error back;
// callers drop it.
#include <string_view>

#include "platform/event_sink.hpp"
#include "platform/events.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "state/tool_call_log.hpp"
#include "transport/link/device_state.hpp"
#include "media/frame.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {

// "tabberly://state" with the 84-member object of the state.
Status emit_device_state(const platform::EventSink& app, const transport::DeviceState& state);
// "tabberly://mirror" with {width, height, rgba_b64, crc32, via}.
Status emit_mirror(const platform::EventSink& app, const media::ScreenCapture& capture);
// "tabberly://rich-card-trigger"; the emitter chooses the members.
Status emit_rich_card_trigger(const platform::EventSink& app, const util::OrderedJson& card);
// "tabberly://voice-fallback" {"kind": "tts", "voice": <label>}.
Status emit_voice_fallback_tts(const platform::EventSink& app, std::string_view voice);
// "tabberly://settings" with the record's compact form.
Status emit_settings_changed(const platform::EventSink& app, const settings::DesktopSettings& settings);
// "tabberly://characters" with the store's compact form.
Status emit_characters_changed(const platform::EventSink& app, const settings::CharacterStore& store);
// "tabberly://device-config" with the record's compact form.
Status emit_device_config(const platform::EventSink& app, const settings::DeviceConfigV1& config);
// "tabberly://tool-call" with {timestamp, tool, args, ok, summary}.
Status emit_tool_call(const platform::EventSink& app, const ToolCallLogEntry& entry);

}  // namespace vantrel::state
