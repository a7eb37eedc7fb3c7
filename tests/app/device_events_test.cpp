// Device events: where they are delivered, the partner-dialogue gate against
// the clock simulator, and the channel of eight with its loop (order, a full
// channel that makes the sender wait, a closed one, a state that is gone).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/run.hpp"
#include "app/watch/device_events.hpp"
#include "runtime/runtime_io.hpp"
#include "support/clock_command_rig.hpp"
#include "support/cloud_clock_rig.hpp"
#include "support/eventually.hpp"
#include "support/run_on_io.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using audio::VoiceAction;
namespace asio = boost::asio;

// Tests device events at three levels. A table checks the plain decision whether an event goes to
// the clock at all; dispatch tests then run the coroutine on the runtime's io and count what
// reaches the simulated clock and cloud. The channel tests replace the dispatcher with one that
// holds each event until released, so "still playing" lasts exactly as long as a test wants. They
// rely on the loop handling one event at a time and in the order sent.
TEST(DeliverDeviceEventToClock, OnlyQuietInformativeEventsStayOffASpeakingClock) {
    struct Case {
        std::uint8_t level;
        VoiceAction action;
        bool connected;
        std::string version;
        bool deliver;
    };
    // An event is held back only when all conditions meet: level 0, action none or phrase, a
    // connected clock and firmware 2.4.1 or 2.5.0. Each delivered row breaks one of them: version
    // 2.4.0 or a blank one, no connection, action content or smart, or a level of 1 or 2.
    const Case cases[] = {
        {0, VoiceAction::none, true, "2.4.1", false},   {0, VoiceAction::phrase, true, "2.4.1", false},
        {0, VoiceAction::phrase, true, "2.5.0", false}, {0, VoiceAction::none, true, "2.4.0", true},
        {0, VoiceAction::none, false, "2.4.1", true},   {0, VoiceAction::content, true, "2.4.1", true},
        {0, VoiceAction::smart, true, "2.4.1", true},   {1, VoiceAction::none, true, "2.4.1", true},
        {2, VoiceAction::phrase, true, "2.4.1", true},  {0, VoiceAction::none, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(int(c.action)) + " " + c.version);
        transport::DeviceState clock;
        clock.connected = c.connected;
        clock.fw_version = c.version;
        EXPECT_EQ(deliver_device_event_to_clock(c.level, c.action, clock), c.deliver);
    }
}

TEST(DispatchDeviceEvent, NothingPlaysWhileAnInteractivePartnerDialogueIsBusy) {
    struct Case {
        settings::PartnerMode mode;
        std::string dialogue;
        bool plays;
    };
    using P = settings::PartnerMode;
    // Silence needs both the interactive mode and a busy dialogue: REPLYING, WAITING or LISTENING.
    // IDLE and an empty state count as free, and in the other two modes the dialogue state has no
    // effect.
    const Case cases[] = {{P::interactive, "REPLYING", false}, {P::interactive, "WAITING", false},
                          {P::interactive, "LISTENING", false}, {P::interactive, "IDLE", true},
                          {P::interactive, "", true},           {P::broadcast, "REPLYING", true},
                          {P::none, "WAITING", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialogue);
        testing::ClockCommandRig rig(/*with_usb=*/false);
        rig.route("http");
        // With 2.4.0 the table in the first test delivers even quiet events, so the firmware rule
        // cannot be what keeps the clock silent here.
        rig.mark_connected("tabberly", "2.4.0");
        rig.app.state->device_state.write([&](transport::DeviceState& d) { d.partner_dialogue_state = c.dialogue; });
        // The mode is written straight into the store, not saved through the command. A save would
        // push to the clock and leave requests behind, and an empty request list could no longer
        // stand for "nothing played".
        rig.app.state->device_config.change([&](settings::DeviceConfigV1& cfg) { cfg.audio.partner_mode = c.mode; },
                                            state::DeviceConfigStore::Stamp::keep);
        DeviceEvent event{"claude", "Look here", "LOW", false, 2};
        testing::run_on_io(rig.app.runtime, dispatch_device_event(event, rig.app.view.event_sink(), rig.app.state, rig.app.runtime));
        EXPECT_EQ(rig.lan.requests().empty(), !c.plays);
    }
}

// The digest speaks the confirmation itself: the event plays its chime
// and says nothing.
TEST(DispatchDeviceEvent, SpeakConfirmPlaysOnlyTheChime) {
    for (bool speak_confirm : {false, true}) {
        SCOPED_TRACE(speak_confirm);
        testing::CloudClockRig rig;
        rig.serve_tts(0.4, std::nullopt);
        rig.mark_connected("tabberly", "2.4.0");
        rig.app.state->device_config.change(
            [](settings::DeviceConfigV1& c) {
                c.system.ui_lang = "en";
                c.audio.sound_mode = settings::SoundMode::human;
                c.audio.voice_engine = settings::VoiceEngine::cloud;
                c.audio.tts_voice_id = "en-US-AvaNeural";
                // Content mode with a cloud voice means that speaking the text costs one speech
                // request to the cloud. That makes the difference countable: one request without
                // speak_confirm, none with it.
                c.audio.on_confirm_mode = settings::EventSoundMode::content;
                c.audio.chime_before_voice = true;
            },
            state::DeviceConfigStore::Stamp::keep);
        DeviceEvent event{"claude", "Run the migration?", "LOW", speak_confirm, 1};
        testing::run_on_io(rig.app.runtime,
                           dispatch_device_event(event, rig.app.view.event_sink(), rig.app.state, rig.app.runtime));
        EXPECT_EQ(rig.cloud.count("POST", "/api/v1/cloud/tts"), speak_confirm ? 0u : 1u);
        // One clip either way: the alert chime alone, or the speech after it.
        EXPECT_EQ(rig.received("tts").size(), 1u);
    }
}

// A dispatcher the test holds: each event is taken, then waits for release.
struct HeldDispatch {
    std::mutex mutex;
    std::vector<std::string> taken;
    std::atomic<int> released{0};

    DeviceEventDispatch fn() {
        return [this](DeviceEvent event, std::shared_ptr<state::AppState>) -> asio::awaitable<void> {
            // The position of the event, counted from 1, decides when it may finish: it waits
            // until released reaches that number. With released at 1 the first event ends and the
            // second still waits.
            int index = 0;
            {
                // The lock ends with this block, before the coroutine first suspends. Held across
                // the wait, it would block count() and all() in the test thread for as long as the
                // event plays.
                std::lock_guard lock(mutex);
                taken.push_back(event.text);
                index = static_cast<int>(taken.size());
            }
            // Waits on a timer in short steps instead of blocking, so the io thread stays free for
            // the senders that the tests run on it meanwhile.
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (released.load() < index) {
                timer.expires_after(2ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return taken.size();
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return taken;
    }
};

TEST(DeviceEventChannel, WhileOnePlaysEightQueueAndTheNinthWaits) {
    testing::AppFixture f;
    HeldDispatch held;
    auto channel = device_event_channel(f.state, f.view.event_sink(), f.runtime, held.fn());
    ASSERT_TRUE(channel);
    EXPECT_EQ(existing_device_event_channel(*f.state), channel);
    // Made once: a second ask gives the same channel.
    EXPECT_EQ(device_event_channel(f.state, f.view.event_sink(), f.runtime), channel);

    auto event = [](int i) { return DeviceEvent{"a", "e" + std::to_string(i), "LOW", false, 0}; };
    EXPECT_TRUE(testing::run_on_io(f.runtime, send_device_event(*channel, event(0))));
    // The first event must have left the channel before the others are sent. If it still took up
    // one of the eight places, the eighth send below would wait for room, and the test with it.
    ASSERT_TRUE(testing::eventually([&] { return held.count() == 1; }));  // the loop took it and plays
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(testing::run_on_io(f.runtime, send_device_event(*channel, event(i))));

    // The ninth waiting one: sent only once the loop takes the next.
    std::atomic<bool> ninth_sent{false};
    // Spawned without waiting for the result, since this send is meant to hang: run_on_io hands
    // back the result and so would not return before there is room.
    asio::co_spawn(runtime::runtime_io(f.runtime),
                   [&]() -> asio::awaitable<void> {
                       co_await send_device_event(*channel, event(9));
                       ninth_sent = true;
                   },
                   asio::detached);
    // Nothing frees room while the first one plays.
    EXPECT_EQ(held.count(), 1u);
    EXPECT_FALSE(ninth_sent.load());
    // Lets only e0 finish. The loop then takes e1, which frees one of the eight places for e9.
    held.released = 1;
    EXPECT_TRUE(testing::eventually([&] { return ninth_sent.load(); }));
    // More than the number of events, so none waits any longer. Ten are taken in the end: the one
    // that played, the eight queued and the one that waited, which must come last.
    held.released = 100;
    ASSERT_TRUE(testing::eventually([&] { return held.count() == 10; }));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("e" + std::to_string(i));
    EXPECT_EQ(held.all(), expected);
}

TEST(DeviceEventChannel, AClosedChannelDropsTheEventWithALine) {
    testing::AppFixture f;
    HeldDispatch held;
    // Released in advance, so an event that did get through would end at once instead of hanging
    // the test; the count of 0 at the end shows that none did.
    held.released = 100;
    auto channel = device_event_channel(f.state, f.view.event_sink(), f.runtime, held.fn());
    close_device_event_channel(*channel);
    ::testing::internal::CaptureStderr();
    const bool sent = testing::run_on_io(f.runtime, send_device_event(*channel, DeviceEvent{"a", "late", "LOW", false, 0}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sent);
    EXPECT_NE(err.find("[Vantrel TTS] automatic playback queue closed\n"), std::string::npos) << err;
    EXPECT_EQ(held.count(), 0u);
}

TEST(DeviceEventChannel, TheLoopEndsWhenTheStateIsGone) {
    testing::AppFixture f;
    HeldDispatch held;
    held.released = 100;
    // A second state only the channel's maker holds.
    auto other = app::load_app_state(f.mdns.settings());
    auto channel = device_event_channel(other, f.view.event_sink(), f.runtime, held.fn());
    std::weak_ptr<state::AppState> weak = other;
    other.reset();
    // The state keeps the sender, so dropping the state drops the channel's
    // last owner but ours; the loop sees the state gone and closes.
    EXPECT_TRUE(weak.expired());
    (void)testing::run_on_io(f.runtime, send_device_event(*channel, DeviceEvent{"a", "orphan", "LOW", false, 0}));
    EXPECT_TRUE(testing::eventually([&] {
        ::testing::internal::CaptureStderr();
        // The loop notices the missing state at a moment the test cannot fix, so sends are
        // repeated until one is refused. Capturing stderr around each keeps the line about the
        // closed queue out of the test output.
        const bool sent = testing::run_on_io(f.runtime, send_device_event(*channel, DeviceEvent{"a", "x", "LOW", false, 0}));
        (void)::testing::internal::GetCapturedStderr();
        return !sent;
    }));
    // Neither the orphan nor any of the repeated events was dispatched, including those the
    // channel still accepted before it closed.
    EXPECT_EQ(held.count(), 0u);
}

}  // namespace
}  // namespace vantrel::app
