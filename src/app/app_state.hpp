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
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/voice_history.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "transport/clock_link.hpp"
#include "transport/device_state.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace vantrel::platform {
class TrayMenuItem;
}

namespace vantrel::app {

using Instant = std::chrono::steady_clock::time_point;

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

// Set once, then read without further synchronisation.
template <class T>
class OnceSlot {
public:
    template <class F>
    const T& get_or_init(F&& make) {
        std::call_once(once_, [&] {
            value_ = std::forward<F>(make)();
            set_.store(true, std::memory_order_release);
        });
        return value_;
    }
    // The value once set; nothing before.
    const T* get() const { return set_.load(std::memory_order_acquire) ? &value_ : nullptr; }

private:
    std::once_flag once_;
    T value_{};
    std::atomic<bool> set_{false};
};

// The outcome of starting the LAN realtime listener.
struct LanRealtimeStatus {
    std::string lan_address;
    std::optional<std::string> bind_error;
    std::uint16_t port = 0;
    bool running = false;
};

// The assistant feed: its items, the digest keys already handled, and the
// same keys in the order they were added (at most 96).
struct AssistantFeedState {
    std::deque<util::Json> items;
    std::set<std::string> digest_keys;
    std::deque<std::string> digest_seen_keys;
};

// The last host-state announcement over one route.
struct HostStateAnnouncement {
    std::string cache_key;
    std::string state;
    Instant at{};
};

struct VerifiedLanLink {
    std::string wifi_ip;
    std::string challenge;
    bool operator==(const VerifiedLanLink&) const = default;
};

struct PairingKeyAttempt {
    std::string device_mac;
    Instant at{};
};

struct LocalTalkLink {
    Locked<std::optional<HostStateAnnouncement>> usb_host_state_cache;
    Locked<std::optional<HostStateAnnouncement>> lan_host_state_cache;
    Locked<std::optional<VerifiedLanLink>> verified_lan_link;
    Locked<std::optional<PairingKeyAttempt>> pairing_key_throttle;
};

struct LocalTalkRoleSent {
    std::string device_mac;
    std::string role_key;
    std::string display_name;
    Instant at{};
};

struct AgentDigestState {
    std::string key;
    std::optional<std::vector<std::string>> detail;
};

struct LocalTalkHistory {
    std::string clock_key;
    std::vector<std::pair<std::string, std::string>> turns;
};

// The last rendered completion voice; its lock is held for a whole sync.
struct CompletionVoiceCache {
    std::string key;
    std::vector<std::uint8_t> clip;
};

// What the watch tick remembers between ticks; filled by the watch loop.
struct DeviceWatchMemory;
// The sending end of the device-event channel; created by the first tick
// that needs it.
struct DeviceEventSender;

struct AppState {
    AppState(settings::DesktopSettings settings, settings::CharacterStore characters,
             settings::DeviceConfigV1 device_config, transport::ClockLinkContext clock_link,
             transport::DeviceState device_state, commands::VoiceHistory voice_history);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    util::Guarded<settings::DesktopSettings> settings;                       // 1
    util::Guarded<settings::CharacterStore> characters;                      // 2
    util::Guarded<settings::DeviceConfigV1> device_config;                   // 3
    transport::ClockLinkContext clock_link;                                  // 4
    util::Guarded<transport::DeviceState> device_state;                      // 5
    commands::VoiceHistoryCell voice_history;                                // 6
    std::shared_ptr<Locked<LanRealtimeStatus>> lan_realtime_status;          // 7
    std::shared_ptr<Locked<AssistantFeedState>> assistant_feed;              // 8
    Locked<std::optional<std::string>> synced_completion_voice_key;          // 9
    LocalTalkLink local_talk_link;                                           // 10
    Locked<std::optional<LocalTalkRoleSent>> local_talk_role_slot;           // 11
    Locked<std::optional<std::pair<std::string, util::Json>>> clock_task_list_slot;  // 12
    Locked<std::optional<AgentDigestState>> agent_digest_slot;               // 13
    Locked<std::optional<std::pair<std::string, std::uint64_t>>> local_talk_turn_slot;  // 14
    Locked<LocalTalkHistory> local_talk_history;                             // 15
    Locked<std::optional<CompletionVoiceCache>> completion_voice_cache;      // 16
    Locked<std::shared_ptr<DeviceWatchMemory>> device_watch_memory;          // 17
    OnceSlot<std::shared_ptr<DeviceEventSender>> device_event_sender;        // 18
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_status_item;        // 19
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_mute_item;          // 20
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_open_item;          // 21
    Locked<std::shared_ptr<platform::TrayMenuItem>> tray_quit_item;          // 22
    std::atomic<bool> task_image_busy{false};                                // 23
    // Set by signing out, cleared by every explicit sign-in: while set, an
    // account refresh does not sign in with the demo account on its own.
    std::atomic<bool> demo_login_suppressed{false};                          // 24
};

}  // namespace vantrel::app
