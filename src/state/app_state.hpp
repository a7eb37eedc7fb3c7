#pragma once
// The one shared state of the application. Created once at start-up, shared by
// reference counting, never replaced as a whole: only the values inside its
// locks change.
//
// The rule for records (settings, characters, device_config, device_state,
// voice_history; util::Guarded): each has a writer mutex that serialises its
// changers and its file, and a reader-writer lock. A changer takes the writer
// mutex, builds the new record from the current one, writes the file
// atomically, swaps the record in under the short exclusive lock, releases,
// and only then emits. Readers take the shared lock only for a copy and never
// wait on the disk; two changers can't reorder file and record; no event is
// emitted under a lock. When the file write fails, the command decides: where
// the call fails, nothing changes; where the write is best effort, the record
// is swapped all the same. A command that waited on the clock or a peer
// applies only the members it changes to the current record.
// Lock order when two are needed: characters before device_config.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/pool_mutex.hpp"
#include "state/assistant_feed_record.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/device_state.hpp"
#include "state/completion_voice_record.hpp"
#include "state/device_config_store.hpp"
#include "state/lan_listener_state.hpp"
#include "state/trusted_clock.hpp"
#include "state/tool_call_log.hpp"
#include "state/voice_history.hpp"
#include "state/watch_memory.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace vantrel::platform {
class TrayMenuItem;
}

namespace vantrel::state {

// A small slot behind a plain mutex, locked only for a comparison and an update.
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// The last local-talk host state report on one route: its key text and
// when it went out.
struct LocalTalkStatusMark {
    std::string key;
    std::chrono::steady_clock::time_point at;
};
using LocalTalkStatusSlot = Locked<std::optional<LocalTalkStatusMark>>;

// The last pairing-key provisioning attempt: the clock's MAC and when.
struct PairingKeyAttempt {
    std::string device_mac;
    std::chrono::steady_clock::time_point at;
};

// The last local-talk role sent to the clock.
struct LocalTalkRoleMark {
    std::string device_mac;
    std::string role;
    std::string display_name;
    std::chrono::steady_clock::time_point at;
};

// The last local-talk turn started: the clock key and its sequence number.
struct LocalTalkTurnMark {
    std::string clock_key;
    std::uint64_t seq = 0;
};

// The last probe of the local model server for the local talk: the probe
// key, when it ran and the model it found (none: no model).
struct LocalModelProbe {
    std::string key;
    std::chrono::steady_clock::time_point at;
    std::optional<std::pair<std::string, std::string>> target;  // (base address, model)
};
using LocalModelProbeCache = Locked<std::optional<LocalModelProbe>>;

// The last rendered completion voice: its identity, whether a cloud voice
// failed and the local voice spoke instead, and what was made.
struct CompletionVoiceCache {
    std::string key;
    bool fallback = false;
    CompletionVoiceSync record;
};

// The last local talk turns of one clock, companion and AI service: the
// history key and at most four (user text, reply text) pairs, oldest first.
// Never saved.
struct IntercomHistory {
    std::string key;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// The sending end of the device-event channel. The watch loop makes the
// channel and its consumer; the state only keeps the sender for the rest of
// the process.
class DeviceEventSender {
public:
    virtual ~DeviceEventSender() = default;
};

struct AppState {
    AppState(settings::DesktopSettings settings, settings::CharacterStore characters,
             settings::DeviceConfigV1 device_config, transport::ClockLinkContext clock_link,
             transport::DeviceState device_state, VoiceHistory voice_history);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    util::Guarded<settings::DesktopSettings> settings;
    settings::SettingsJsonCache settings_json;
    util::Guarded<settings::CharacterStore> characters;
    DeviceConfigStore device_config;
    transport::ClockLinkContext clock_link;
    util::Guarded<transport::DeviceState> device_state;
    VoiceHistoryCell voice_history;
    Locked<DeviceWatchMemory> device_watch_memory;
    // Set while a clock task request is served; one at a time.
    std::atomic<bool> task_image_busy{false};
    // The last task list sent to a clock: its MAC and the message.
    Locked<std::optional<std::pair<std::string, util::Json>>> clock_task_list_slot;
    // Made by the first alert that queues; never replaced.
    Locked<std::shared_ptr<DeviceEventSender>> device_event_sender;
    // The tray's entries, kept so their labels and check mark can follow.
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_status_item;
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_mute_item;
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_open_item;
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_quit_item;
    // The identity of the completion voice the clock holds (none: unknown).
    Locked<std::optional<std::string>> synced_completion_voice_key;
    // Held for a whole completion-voice sync, across its waits, so that syncs
    // never overlap; pool tasks only wait for it.
    runtime::PoolMutex<std::optional<CompletionVoiceCache>> completion_voice_cache;
    // The local talk readiness reports per route, and the local model probe
    // behind the "local" service's answer.
    LocalTalkStatusSlot usb_host_state_cache;
    LocalTalkStatusSlot lan_host_state_cache;
    LocalModelProbeCache local_model_probe_cache;
    // The watch tick's local-talk upkeep: provisioning throttle, role sent,
    // turn started. The verified LAN link is clock_link's LAN endpoint.
    Locked<std::optional<PairingKeyAttempt>> pairing_key_throttle;
    Locked<std::optional<LocalTalkRoleMark>> local_talk_role_slot;
    Locked<std::optional<LocalTalkTurnMark>> local_talk_turn_slot;
    Locked<IntercomHistory> local_talk_history;
    // The clock tool calls of this run (exec_clock_tool), for the tool panel.
    ToolCallLog tool_calls;
    // The LAN realtime listener's published state (shared with every
    // connection), and how the quit closes it (empty until it runs).
    std::shared_ptr<Locked<LanListenerState>> lan_listener = std::make_shared<Locked<LanListenerState>>();
    Locked<std::function<void()>> lan_server_stop;
    // The clock the LAN server trusts by address (USB, or the verified
    // sealed link), shared with every connection.
    std::shared_ptr<TrustedClockCell> trusted_clock = std::make_shared<TrustedClockCell>();

    // The companion page's conversation log, shared with the turns that
    // outlive a command.
    std::shared_ptr<AssistantFeed> assistant_feed = std::make_shared<AssistantFeed>();

    // Set by signing out, cleared by every explicit sign-in: while set, an
    // account refresh does not sign in with the demo account on its own.
    std::atomic<bool> demo_login_suppressed{false};
};

}  // namespace vantrel::state
