#pragma once
// The watch tick's steps for a connected clock that concern who the clock is
// and what it shows:
// - persona push: at the first connected tick after the clock appeared, and
//   again while the clock shows "07:30" (at most every 30 s), the companion
//   with the desktop's time, followed each time by the UI language; the
//   first push also adopts the clock's identity (device id from its MAC,
//   firmware variant and version) into the stored configuration;
// - screen mirror: while the main window is visible, a capture of the
//   clock's screen whenever its frame-buffer checksum changed (or none was
//   ever taken), sent to the page as "tabberly://mirror".
// Every clock exchange's failure is dropped; only the runtime's shutdown
// escapes.
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/watch/device_watch.hpp"
#include "settings/desktop_settings.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {

inline constexpr std::string_view kPersonaRepushClockText = "07:30";
inline constexpr auto kPersonaRepushInterval = std::chrono::seconds(30);
inline constexpr std::size_t kFirmwareIdMaxBytes = 32;
inline constexpr std::size_t kFirmwareVersionMaxBytes = 24;

// Step 12: persona push, language sync and identity adoption.
boost::asio::awaitable<void> push_persona_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                               const transport::DeviceState& next);

// Step 13: the screen mirror.
boost::asio::awaitable<void> screen_mirror_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                                const transport::DeviceState& next);

// Identity adoption on the stored configuration: an empty device id becomes
// the MAC's twelve hex digits, firmware variant and version follow the
// clock's. Gives whether anything changed.
bool adopt_clock_identity(settings::DeviceConfigV1& config, const transport::DeviceState& next);

}  // namespace vantrel::app
