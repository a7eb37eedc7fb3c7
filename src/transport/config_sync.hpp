#pragma once
// Keeps the desktop's copy of the clock configuration and the clock in step:
// reading it from the clock (merged with the desktop-only members), pushing a
// configuration or volume and mute to the clock, and announcing a changed
// record to the web interface.
//
// Everything here blocks; callers run it on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/event_sink.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "transport/clock_link.hpp"
#include "transport/device_state.hpp"
#include "util/guarded.hpp"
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

// --- Saves by the user and reads from the clock
//
// A read from the clock takes a while; if the user saves the configuration
// meanwhile, the read must not overwrite that save. Every save on the user's
// behalf replaces the live record through commit_user_device_config (or calls
// note_device_config_saved while it holds the record's write lock), and a
// read replaces the record only when no save happened since it began.
std::uint64_t device_config_save_generation();
void note_device_config_saved();  // call with the write lock held
void commit_user_device_config(util::Guarded<settings::DeviceConfigV1>& live, settings::DeviceConfigV1 config);

// What device_config_get reads and changes; the live records of the
// application state.
struct DeviceConfigSyncTargets {
    const settings::SettingsCell& settings;
    const util::Guarded<DeviceState>& device_state;
    util::Guarded<settings::DeviceConfigV1>& device_config;
    const ClockLinkContext& clock_link;
    platform::EventSink events;
};

// The configuration read: from the clock by the settings' route (saved,
// stored and announced), or the stored record marked "cache" when nothing
// could be read (announced only). Never fails.
settings::DeviceConfigV1 device_config_get(const DeviceConfigSyncTargets& targets);

// One USB transaction asking for the configuration; the reply value or the
// transaction's error text.
Result<util::Json> usb_config_get_blocking(const ClockLinkContext& ctx, std::string_view preferred_port);

struct DeviceConfigPushResult {
    std::string via;                 // "usb" or "http"
    settings::DeviceConfigV1 config; // as the clock confirmed it, normalised
};

// Pushes the record by the route of the transport mode. Errors:
// "Device config payload too large: <n> B (max 16384)" before any traffic;
// over USB in mode "usb" the transaction's text, the clock's "error" or
// "usb_config_set_failed"; over the LAN the candidates' error text, or the
// clock's "error" (else "http_config_set_failed") when it answered
// "ok": false. Stores nothing.
Result<DeviceConfigPushResult> push_device_config(const ClockLinkContext& ctx, std::string_view clock_url,
                                                  std::string_view transport_mode, std::string_view preferred_port,
                                                  const settings::DeviceConfigV1& record);

// Sets volume (capped at 100) and mute on the clock.
Result<ClockCommandResult> push_agent_config(const ClockLinkContext& ctx, std::string_view clock_url,
                                             std::string_view transport_mode, std::string_view preferred_port,
                                             std::uint8_t volume, bool muted);

}  // namespace vantrel::transport
