#pragma once
// The watch tick's upkeep of a Parlo clock's local talk:
// - pairing key: while the clock supports local talk on both routes and is
//   not ready on the LAN (or the key file is missing), the key goes to the
//   clock over USB, at most every 30 s per clock;
// - host state: announced on the sealed LAN link and over USB (each route
//   skips repeats of the same key within 3 s); a successful LAN announcement
//   is the verified LAN link, and the published state keeps
//   local_talk_lan_ready only for that clock and challenge;
// - role: the active companion's role key (and from firmware 1.0.7 its
//   display name) when the clock shows another, at most every 3 s;
// - turns: one local_talk_turn_task per (clock key, local_talk_seq), started
//   after the state is published; a seq of 0 re-arms.
// The pairing key goes over USB only and is never written into a text.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/watch/device_watch.hpp"
#include "settings/desktop_settings.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {

inline constexpr auto kPairingKeyRetry = std::chrono::seconds(30);
inline constexpr auto kLocalTalkRoleResend = std::chrono::seconds(3);
inline constexpr std::size_t kLocalTalkDisplayNameMaxBytes = 47;
inline constexpr std::string_view kCustomAvatarRole = "xiaozhi-assistant";
inline constexpr std::string_view kPairingKeyWriteRefused =
    "A USB port, clock MAC address and pairing key are required";

// Tick step 4. May change the new state's local_talk_lan_ready and
// local_talk_host_state.
boost::asio::awaitable<void> local_talk_link_upkeep(DeviceWatchContext& watch,
                                                    const settings::DesktopSettings& settings,
                                                    transport::DeviceState& next);

// Tick step 8, after the state is published. Never waits for the turn.
void start_local_talk_turn(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                           const transport::DeviceState& next);

// Six colon-separated pairs of hex digits, upper-cased; none otherwise.
std::optional<std::string> pairing_mac_text(std::string_view mac);

// The display name for the role message: line breaks as spaces, trimmed,
// at most 47 bytes on a character boundary.
std::string local_talk_display_name(std::string_view name);

}  // namespace vantrel::app
