#include "app/watch/device_watch.hpp"

#include <algorithm>
#include <exception>
#include <cstdio>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/runtime_io.hpp"
#include "util/exception_text.hpp"
#include "app/watch/agent_alerts.hpp"
#include "app/watch/agent_sessions.hpp"
#include "app/watch/device_publish.hpp"
#include "app/watch/local_talk_upkeep.hpp"
#include "app/watch/persona_mirror.hpp"
#include "app/watch/voice_clips.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {
namespace {

namespace asio = boost::asio;

// Step 1: detached on the pool, and skipped while the previous one still
// runs so a hung desktop query can't pile up behind the ticks.
void start_frontmost_query(DeviceWatchContext& watch) {
    if (!watch.shell.query_frontmost_app) return;
    if (watch.frontmost_busy->exchange(true)) return;
    auto busy = watch.frontmost_busy;
    auto query = watch.shell.query_frontmost_app;
    const bool queued = watch.runtime->spawn_blocking([busy, query] {
        try {
            query();
        } catch (...) {
        }
        busy->store(false);
    });
    if (!queued) busy->store(false);
}

void report_tick_failure(std::exception_ptr failure) {
    std::fprintf(stderr, "[Vantrel] device watch tick failed: %s\n", util::exception_text(failure).c_str());
}

asio::awaitable<void> wait_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> device_watch_tick(DeviceWatchContext& watch) {
    state::AppState& state = *watch.state;

    // 1. The application in front, for later pastes.
    start_frontmost_query(watch);

    // 2. One settings snapshot for the whole tick.
    const settings::DesktopSettings settings = settings::settings_snapshot(state.settings);

    // 3. The probe always gives a whole state; not connected when nothing answered.
    transport::DeviceState next;
    try {
        auto probe = [shared = watch.state, settings] { return probe_clock_state(*shared, settings); };
        next = co_await runtime::run_blocking(*watch.runtime, std::move(probe));
    } catch (const runtime::ShuttingDown&) {
        throw;
    } catch (...) {
        co_return;
    }

    // 4. Pairing key, host state, LAN link identity and role of the local talk.
    co_await local_talk_link_upkeep(watch, settings, next);

    // 5. A Parlo clock's coding-agent sessions from the hook event files.
    // The events stay with the tick for its alerts.
    const std::vector<cli_hooks::HookTaskEvent> hook_events = co_await hook_events_step(watch, next);

    // 6. With no clock, the volume and mute the user last set here.
    if (!next.connected) {
        const auto config = state.device_config.snapshot();
        next.volume = std::min<std::uint8_t>(config.audio.volume_pct, 100);
        next.muted = config.audio.muted;
    }

    // 7 and 10. The shared record, the tray's status line and the page.
    publish_device_state(state, watch.app, watch.shell, next, settings.language);

    // 8. A local-talk turn the clock started.
    start_local_talk_turn(watch, settings, next);

    // 9. A Parlo clock's task list and task pictures.
    co_await clock_task_list_step(watch, next);

    // 11. A clock that is gone: the next connected tick pushes the persona
    // again; the sequence numbers seen so far are kept.
    if (!next.connected) {
        with_device_watch_memory(state, [](state::DeviceWatchMemory& memory) {
            memory.persona_pushed = false;
            memory.partner_seq.reset();
        });
        co_return;
    }

    // 12. Persona push, language sync and identity adoption.
    co_await push_persona_step(watch, settings, next);

    // 13. The screen mirror while the main window is visible.
    co_await screen_mirror_step(watch, settings, next);

    // 14. What is new since the last connected tick; the first one only
    // takes the clock's numbers as seen.
    const AgentTickNotes agent_notes = agent_memory_step(watch, settings, next);
    const VoiceDue voice = with_device_watch_memory(state, [&](state::DeviceWatchMemory& memory) {
        VoiceDue due = note_voice_sequences(memory, next);
        memory.initialised = true;
        return due;
    });

    // 15. The alerts: the page's rich card and the sound.
    co_await agent_alerts_step(watch, settings, next, agent_notes, hook_events);

    // 16. A new voice clip.
    if (voice.clip) co_await new_voice_clip_step(watch, settings, next, *voice.clip);

    // 17. A partner dialogue waits on a clip.
    if (voice.partner) start_partner_dialogue(watch, *voice.partner);

    // 18. The user confirmed the transcript on the clock.
    if (voice.decision && !next.partner_dialogue) co_await voice_decision_step(watch, settings, next);
}

asio::awaitable<void> device_watch_loop(DeviceWatchContext watch, DeviceWatchOptions options) {
    try {
        co_await wait_for(options.first_delay);
        for (;;) {
            try {
                co_await device_watch_tick(watch);
            } catch (const runtime::ShuttingDown&) {
                co_return;
            } catch (...) {
                // A failed tick must not end the loop: the next one may succeed.
                report_tick_failure(std::current_exception());
            }
            // From the end of the tick: a slow tick stretches the period.
            co_await wait_for(options.period);
        }
    } catch (...) {
        // The timer was cancelled: the runtime is stopping.
    }
}

void spawn_device_watch_loop(runtime::Runtime& runtime, platform::EventSink app, std::shared_ptr<state::AppState> state,
                             ShellHooks shell, DeviceWatchOptions options) {
    DeviceWatchContext watch{std::move(state), std::move(app), &runtime, std::move(shell)};
    asio::co_spawn(runtime::runtime_io(runtime), device_watch_loop(std::move(watch), options), asio::detached);
}

}  // namespace vantrel::app
