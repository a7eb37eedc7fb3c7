#pragma once
// The desktop's language choice onto the clock's display: a configuration
// write over USB (or, on the conversational firmware that does not know it,
// the simulation action with a read-back), or the LAN endpoint, where old
// firmware without it answers 404 and is left alone. Blocking; run it on the
// blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::int64_t kLangConfigWaitMs = 1200;
inline constexpr std::int64_t kSimSetLangWaitMs = 1600;
inline constexpr std::int64_t kLangLanTimeoutMs = 900;
inline constexpr std::string_view kLangPath = "/api/v1/system/lang";

struct ClockLanguageSyncInputs {
    std::string language;
    ClockRoute route;
    std::optional<std::string> wifi_ip;  // the clock's last reported address
    bool is_ap = false;
};

// The inputs of a sync of `language` by the route and the clock's last state;
// its Wi-Fi address only when it is not blank.
ClockLanguageSyncInputs clock_language_sync_inputs(std::string language, ClockRoute route, const DeviceState& state);

// {"action":"config_set","config":{"schema":"vantrel.device.config.v1","system":{"ui_lang":code}}}
util::Json clock_language_config_request(std::string_view code);

Result<ClockCommandResult> sync_language_to_clock(const ClockLinkContext& ctx, const ClockLanguageSyncInputs& inputs);

// One USB transaction: the configuration request, then the simulation action
// and read-back where the firmware asks for it. Gives the reply to report.
Result<util::Json> set_clock_language_usb(const ClockLinkContext& ctx, const util::Json& request,
                                          const usb::PreferredPort& preferred_usb_port, std::string_view code);

}  // namespace vantrel::transport
