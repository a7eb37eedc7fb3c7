#pragma once
// Keeps the desktop's copy of the clock configuration and the clock in step:
// reading it from the clock (merged with the desktop-only members), finishing
// a read or the cache answer into the record to keep, and pushing a
// configuration or volume and mute to the clock. Nothing here stores,
// saves or announces a record; the configuration commands do.
//
// Everything that talks to the clock blocks; callers run it on the blocking
// pool.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/device_config.hpp"
#include "settings/paths.hpp"
#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::string_view kDeviceConfigPath = "/api/v1/device/config";
inline constexpr std::string_view kAgentConfigPath = "/api/v1/agent/config";
// The largest payload text a push sends; the same bound the file writer
// applies to the wire value.
inline constexpr std::size_t kDeviceConfigPayloadLimit = 16384;
inline constexpr std::int64_t kUsbConfigGetWaitMs = 1400;
inline constexpr std::int64_t kLanConfigGetTimeoutMs = 1200;
inline constexpr std::int64_t kLanConfigPushTimeoutMs = 1600;
inline constexpr std::int64_t kAgentConfigTimeoutMs = 900;

// The configuration object inside a reply: its "config", else its
// "device_config", else the reply itself.
const util::Json& device_config_object_of(const util::Json& reply);

// Reads a clock reply into a normalised record, with the member names older
// firmware uses. Errors: "Device config response is not a JSON object",
// "Response missing vantrel.device.config.v1 fields",
// "Invalid DeviceConfigV1 JSON: <reader text>".
Result<settings::DeviceConfigV1> parse_device_config_response(const util::Json& reply);

// `parsed` is parse_device_config_response(reply); `local` the desktop's
// record. The desktop-only audio members the reply lacks come from `local`.
settings::DeviceConfigV1 merge_audio_config_from_reply(const settings::DeviceConfigV1& parsed,
                                                       const settings::DeviceConfigV1& local,
                                                       const util::Json& reply);
// As above, but when the clock's play flags differ from the desktop's and the
// reply named no event mode, the mode derived from the clock's flags wins.
settings::DeviceConfigV1 merge_device_config_reply(const settings::DeviceConfigV1& parsed,
                                                   const settings::DeviceConfigV1& local,
                                                   const util::Json& reply);

// The 12 hexadecimal digits of a MAC address, upper case, as the clock's id;
// empty when the text does not hold exactly twelve (more are cut off).
std::string device_id_from_mac(std::string_view mac);

// What a read from the clock gave: the route ("usb" or "http") and the
// clock's configuration merged with the desktop's record
// (merge_device_config_reply), before it is finished.
struct DeviceConfigRead {
    std::string via;
    settings::DeviceConfigV1 merged;
};

// Reads the configuration by the route: USB first ("config_get"; a failure,
// a refusal or an unreadable reply falls to the LAN in mode automatic), then
// each LAN candidate until one answers JSON. Nothing when no configuration
// could be read (the caller gives the cache answer). Never fails otherwise.
std::optional<DeviceConfigRead> read_device_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                   const settings::DeviceConfigV1& local);

// Finishes a read into the record to keep: the desktop's imported clip (on
// "custom" or the conversational firmware), the persona of `current` (the
// record as it is now) on the conversational firmware, the device id from
// the MAC, the clip sizes the clock did not report, the route, "synced", the
// time stamp `updated_at`, normalised.
settings::DeviceConfigV1 finish_device_config_read(DeviceConfigRead read, const settings::DeviceConfigV1& local,
                                                   const settings::DeviceConfigV1& current, const DeviceState& state,
                                                   const settings::ClipCacheSizes& sizes, std::string updated_at);

// The answer when nothing could be read: `stored` with the device id, the
// firmware texts of the state and the clip sizes filled in, marked "cache",
// normalised.
settings::DeviceConfigV1 device_config_cache_answer(settings::DeviceConfigV1 stored, const DeviceState& state,
                                                    const settings::ClipCacheSizes& sizes);

// One USB transaction asking for the configuration; the reply value or the
// transaction's error text.
Result<util::Json> usb_config_get_blocking(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port);

struct DeviceConfigPushResult {
    std::string via;                 // "usb" or "http"
    settings::DeviceConfigV1 config; // as the clock confirmed it, normalised
};

// Pushes the record by the route. Errors:
// "Device config payload too large: <n> B (max 16384)" before any traffic;
// over USB in mode "usb" the transaction's text, the clock's "error" or
// "usb_config_set_failed"; over the LAN the candidates' error text, or the
// clock's "error" (else "http_config_set_failed") when it answered
// "ok": false. Stores nothing.
Result<DeviceConfigPushResult> push_device_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  const settings::DeviceConfigV1& record);

// Sets volume (capped at 100) and mute on the clock.
Result<ClockCommandResult> push_agent_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                             std::uint8_t volume, bool muted);

}  // namespace vantrel::transport
