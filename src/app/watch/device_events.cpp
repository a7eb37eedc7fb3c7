/*
 * Plays device events as audio scenes, either directly or through a queue kept in the app state.
 * device_event_channel creates the queue on first use and starts one loop that receives events and
 * dispatches them one by one; send_device_event puts events in. dispatch_device_event takes
 * snapshots of settings, config and clock, plans the scene and awaits its playing. Closing the
 * channel ends the loop, and the loop closes the channel itself when it ends for another reason.
 */
#include "app/watch/device_events.hpp"

#include <cstdio>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/audio/scene_playback.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/settings_store.hpp"
#include "transport/ops/firmware/firmware_version.hpp"

namespace vantrel::app {

namespace asio = boost::asio;
using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, DeviceEvent)>;

// Derives from the sender type in the app state, so the state can own the channel without knowing
// Asio's channel type.
class DeviceEventChannel : public state::DeviceEventSender {
public:
    explicit DeviceEventChannel(asio::io_context& io) : channel(io.get_executor(), kDeviceEventChannelCapacity) {}
    EventChannel channel;
};

namespace {

bool partner_busy(std::string_view dialogue) {
    return dialogue == "WAITING" || dialogue == "REPLYING" || dialogue == "LISTENING";
}

audio::AudioEventKind kind_of_level(std::uint8_t level) {
    if (level == 0) return audio::AudioEventKind::done;
    if (level == 1) return audio::AudioEventKind::confirm;
    return audio::AudioEventKind::notify;
}

// One event at a time, in the order sent; ends when the channel closes or
// the state is gone. A closed channel refuses later sends.
asio::awaitable<void> device_event_loop(std::shared_ptr<DeviceEventChannel> channel, std::weak_ptr<state::AppState> weak,
                                        DeviceEventDispatch dispatch) {
    try {
        for (;;) {
            boost::system::error_code ec;
            DeviceEvent event = co_await channel->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            // The state is held only for one dispatch, so a loop waiting for events does not keep
            // it alive.
            auto state = weak.lock();
            if (!state) break;
            try {
                co_await dispatch(std::move(event), state);
            } catch (const runtime::ShuttingDown&) {
                // Leaves the loop through the outer catch, which swallows it; the channel is then
                // closed, so senders get an error and do not wait for a receiver that is gone.
                throw;
            } catch (...) {
                // A failed dispatch ends only that event.
            }
        }
    } catch (...) {
    }
    channel->channel.close();
}

}  // namespace

bool deliver_device_event_to_clock(std::uint8_t level, audio::VoiceAction action, const transport::DeviceState& clock) {
    // Only a level 0 event can be withheld, and only when the plan's voice action is none or
    // phrase and the connected clock passes the 2.4.1 firmware check. Levels 1 and 2 are delivered
    // whatever the clock.
    const bool quiet_action = action == audio::VoiceAction::none || action == audio::VoiceAction::phrase;
    return !(level == 0 && quiet_action && clock.connected &&
             transport::parse_firmware_version(clock.fw_version, 2, 4, 1));
}

asio::awaitable<void> dispatch_device_event(DeviceEvent event, platform::EventSink app,
                                            std::shared_ptr<state::AppState> state, runtime::Runtime& runtime) {
    audio::AudioSceneRequest request;
    request.settings = settings::settings_snapshot(state->settings);
    request.config = state->device_config.snapshot();
    request.clock = state->device_state.snapshot();
    // An event that arrives during an interactive partner dialogue is dropped, not postponed.
    if (request.config.audio.partner_mode == settings::PartnerMode::interactive &&
        partner_busy(request.clock.partner_dialogue_state))
        co_return;
    request.kind = kind_of_level(event.level);
    request.plan =
        audio::plan_audio_scene(request.kind, request.config, request.clock.dark_quiet_mode, request.clock.muted);
    // Needs the plan made just above, and the clock from the same snapshot the plan was made from.
    request.deliver_to_clock = deliver_device_event_to_clock(event.level, request.plan.voice_action, request.clock);
    request.app = std::move(app);
    request.state = std::move(state);
    request.runtime = &runtime;
    request.agent = std::move(event.agent);
    request.summary = std::move(event.text);
    request.risk_level = std::move(event.risk_level);
    // The digest speaks the confirmation itself, so the scene is limited to its chime.
    request.chime_only = event.speak_confirm;
    (void)co_await audio::play_audio_scene(std::move(request));
}

std::shared_ptr<DeviceEventChannel> existing_device_event_channel(state::AppState& state) {
    return state.device_event_sender.with(
        [](const std::shared_ptr<state::DeviceEventSender>& sender) {
            // The cast is unchecked and relies on device_event_channel storing this type; an empty
            // pointer stays empty.
            return std::static_pointer_cast<DeviceEventChannel>(sender);
        });
}

std::shared_ptr<DeviceEventChannel> device_event_channel(const std::shared_ptr<state::AppState>& state,
                                                         platform::EventSink app, runtime::Runtime& runtime,
                                                         DeviceEventDispatch dispatch) {
    if (!dispatch) {
        // The runtime is captured by address and must outlive the loop. A dispatch passed in
        // replaces this one, but has no effect if the channel already exists.
        dispatch = [app, rt = &runtime](DeviceEvent event, std::shared_ptr<state::AppState> s) {
            return dispatch_device_event(std::move(event), app, std::move(s), *rt);
        };
    }
    std::shared_ptr<DeviceEventChannel> made;
    auto channel = state->device_event_sender.with([&](std::shared_ptr<state::DeviceEventSender>& sender) {
        // Test and creation share one call on the slot, so two callers cannot both create a
        // channel.
        if (!sender) {
            made = std::make_shared<DeviceEventChannel>(runtime::runtime_io(runtime));
            sender = made;
        }
        return std::static_pointer_cast<DeviceEventChannel>(sender);
    });
    // Only the caller that made the channel starts a loop; a second loop would break the
    // one-at-a-time order.
    if (made)
        asio::co_spawn(runtime::runtime_io(runtime),
                       device_event_loop(made, std::weak_ptr<state::AppState>(state), std::move(dispatch)),
                       asio::detached);
    return channel;
}

asio::awaitable<bool> send_device_event(DeviceEventChannel& channel, DeviceEvent event) {
    boost::system::error_code ec;
    // With the buffer full this waits for the loop to take an event, so a slow scene holds back
    // the sender.
    co_await channel.channel.async_send(boost::system::error_code{}, std::move(event),
                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        std::fputs(kDeviceEventQueueClosedLine.data(), stderr);
        co_return false;
    }
    co_return true;
}

void close_device_event_channel(DeviceEventChannel& channel) { channel.channel.close(); }

}  // namespace vantrel::app
