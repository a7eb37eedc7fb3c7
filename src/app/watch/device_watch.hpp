#pragma once
// The device watch loop: 0.3 s after set-up, then 1.5 s after the end of each
// tick, one tick asks the clock for its state, publishes it and reacts to what
// changed. The loop is one coroutine on the runtime's io_context; the probe
// and every other blocking exchange run on the blocking pool, so a slow clock
// stretches the period and ticks never overlap.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "state/app_state.hpp"
#include "runtime/runtime.hpp"
#include "app/watch/shell_hooks.hpp"
#include "platform/event_sink.hpp"

namespace vantrel::app {

inline constexpr auto kDeviceWatchFirstDelay = std::chrono::milliseconds(300);
inline constexpr auto kDeviceWatchPeriod = std::chrono::milliseconds(1500);

// The loop's waits; tests shorten them.
struct DeviceWatchOptions {
    std::chrono::milliseconds first_delay = kDeviceWatchFirstDelay;
    std::chrono::milliseconds period = kDeviceWatchPeriod;  // from the end of a tick
};

// Runs fn(DeviceWatchMemory&) under the memory's lock.
// Keep it to a few reads and writes: never wait on anything inside.
template <class F>
auto with_device_watch_memory(state::AppState& state, F&& fn) {
    return state.device_watch_memory.with(std::forward<F>(fn));
}

// What the loop works with for its whole life.
struct DeviceWatchContext {
    std::shared_ptr<state::AppState> state;
    platform::EventSink app;
    runtime::Runtime* runtime = nullptr;
    ShellHooks shell;
    // Set while a frontmost-application query runs; the next tick skips its own.
    std::shared_ptr<std::atomic<bool>> frontmost_busy = std::make_shared<std::atomic<bool>>(false);
};

// One pass. Absorbs every failure; only the runtime's shutdown escapes (as
// the exception of run_blocking).
boost::asio::awaitable<void> device_watch_tick(DeviceWatchContext& watch);

// The first wait, then tick and wait forever. Ends only when the runtime
// shuts down.
boost::asio::awaitable<void> device_watch_loop(DeviceWatchContext watch, DeviceWatchOptions options = {});

// Starts device_watch_loop as a detached task on the runtime's io_context.
void spawn_device_watch_loop(runtime::Runtime& runtime, platform::EventSink app, std::shared_ptr<state::AppState> state,
                             ShellHooks shell = desktop_shell_hooks(), DeviceWatchOptions options = {});

}  // namespace vantrel::app
