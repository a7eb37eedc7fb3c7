#pragma once
// Alerts that should be heard: each becomes a DeviceEvent, played by
// dispatch_device_event either inline by the watch tick or, once the channel
// exists, one after another by the device-event loop. The channel is bounded
// (eight waiting); a full channel makes the sender wait, nothing is dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/audio/audio_scene.hpp"
#include "platform/event_sink.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {

struct DeviceEvent {
    std::string agent;
    std::string text;
    std::string risk_level;
    bool speak_confirm = false;  // the digest speaks the confirmation: only the chime
    std::uint8_t level = 0;      // 0 informative, 1 confirmation request, 2 attention

    bool operator==(const DeviceEvent&) const = default;
};

inline constexpr std::size_t kDeviceEventChannelCapacity = 8;
inline constexpr std::string_view kDeviceEventQueueClosedLine = "[Vantrel TTS] automatic playback queue closed\n";

// An informative event with no voice or only a phrase stays off a clock that
// speaks for itself (firmware 2.4.1 on, connected); everything else goes to
// the clock.
bool deliver_device_event_to_clock(std::uint8_t level, audio::VoiceAction action, const transport::DeviceState& clock);

// Plays one event from fresh snapshots; nothing while an interactive partner
// dialogue waits, replies or listens. Failures are dropped.
boost::asio::awaitable<void> dispatch_device_event(DeviceEvent event, platform::EventSink app,
                                                   std::shared_ptr<state::AppState> state, runtime::Runtime& runtime);

// How the loop plays one event; tests put their own in.
using DeviceEventDispatch =
    std::function<boost::asio::awaitable<void>(DeviceEvent, std::shared_ptr<state::AppState>)>;

// The channel behind AppState's device_event_sender.
class DeviceEventChannel;

// The channel kept in `state`, made on first use together with its loop on
// the runtime (which holds `state` only weakly). An empty `dispatch` plays
// with dispatch_device_event.
std::shared_ptr<DeviceEventChannel> device_event_channel(const std::shared_ptr<state::AppState>& state,
                                                         platform::EventSink app, runtime::Runtime& runtime,
                                                         DeviceEventDispatch dispatch = {});
// The channel when it exists.
std::shared_ptr<DeviceEventChannel> existing_device_event_channel(state::AppState& state);

// Sends `event`, waiting for room. Gives false when the channel is closed
// (the event is dropped and the line above written to standard error).
boost::asio::awaitable<bool> send_device_event(DeviceEventChannel& channel, DeviceEvent event);

// Closes the channel: the loop ends once it is empty, later sends fail.
void close_device_event_channel(DeviceEventChannel& channel);

}  // namespace vantrel::app
