#pragma once
// Whether a Parlo clock can hold local talk turns with the desktop: its
// routes (USB, the sealed LAN link), the per-clock pairing key in the data
// directory, and the host state ("ready" or "model_unavailable") the desktop
// reports to the clock. Called by the watch loop; everything here blocks
// briefly (files, the clock, the local model server).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/local_model.hpp"
#include "settings/desktop_settings.hpp"
#include "state/app_state.hpp"
#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/device_state.hpp"
#include "transport/ops/audio/local_talk_push.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

inline constexpr std::string_view kClockPairingKeyPrefix = "clock-lan-";
inline constexpr std::size_t kClockPairingKeyChars = 64;

// One JSON command to the clock on the target's route. USB: mode usb on the
// target's port, no LAN fallback; the LAN: the sealed link. Accepted only
// when the answer's "ok" is true; else "The clock rejected the intercom
// command". Transport failures keep their texts.
Result<transport::ClockCommandResult> send_clock_intercom_command(const util::Json& command,
                                                                  const transport::LocalTalkTarget& target,
                                                                  const transport::ClockLinkContext& ctx);

bool clock_supports_usb_local_talk(const transport::DeviceState& state);
bool clock_supports_lan_local_talk(const transport::DeviceState& state);
// The LAN route when the clock offers it on a private or link-local IPv4
// address (the policy may add loopback) and its pairing key is on disk.
std::optional<transport::LocalTalkLanTarget> local_talk_lan_target(const transport::DeviceState& state,
                                                                   const transport::lan::LanAddressPolicy& policy);

// "clock-lan-" and the MAC address as 12 lower-case hex digits in the data
// directory; none when the identity is no MAC address.
std::optional<std::filesystem::path> clock_pairing_key_path(std::string_view identity);
// The stored key: exactly 64 lower-case hex characters, nothing else.
std::optional<std::string> read_clock_pairing_key(std::string_view identity);
// The stored key, created (0600, no line end, never rewritten) when
// missing. Errors: "Clock identity unavailable", "Local pairing randomness
// unavailable", "The local clock key could not be read", "Could not save
// the local clock key".
Result<std::string> load_clock_pairing_key(std::string_view identity);

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

struct LocalTalkStatusReport {
    bool sent = false;  // false: skipped, nothing sent
    std::string state;  // "ready" or "model_unavailable" when sent
};

struct LocalTalkStatusContext {
    state::LocalTalkStatusSlot* slot = nullptr;
    state::LocalModelProbeCache* probe_cache = nullptr;
    const transport::ClockLinkContext* link = nullptr;
    MonotonicNow now = [] { return std::chrono::steady_clock::now(); };
    LocalModelLimits local_model_limits{};
};

// The host state report unless the same key text went out on this route
// less than 3 s ago. The slot is updated whether or not the clock took it.
Result<LocalTalkStatusReport> local_talk_status(const LocalTalkStatusContext& ctx,
                                                const transport::LocalTalkTarget& target, std::string_view key_text,
                                                const settings::DesktopSettings& settings);

}  // namespace vantrel::assistant
