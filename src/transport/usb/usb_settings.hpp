#pragma once
// Settings records written to the clock over the USB cable: Wi-Fi
// credentials, the cloud binding and the key of the sealed LAN link.
#include <optional>
#include <string>
#include <string_view>

#include "transport/link/semver.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {
struct ClockCommandResult;
}  // namespace vantrel::transport

namespace vantrel::transport::usb {

struct UsbSettingsWriteRequest {
    std::string preferred_port;
    std::string action_id;          // "WIFI_CONFIG", "CLOUD_CONFIG", "LOCAL_INTERCOM_KEY"
    util::Json payload;             // an object
    SemVer minimum_firmware;
    bool restart_after_success = false;
};

// The request for one of the three known records, with its minimum firmware
// version and restart rule; nothing for another action id.
std::optional<UsbSettingsWriteRequest> usb_settings_request(std::string_view action_id, std::string preferred_port,
                                                            util::Json payload);

// One USB transaction: INFO, firmware check, the action frame with the
// Base64 of the payload, its acknowledgement, and a restart when asked.
// For CLOUD_CONFIG and LOCAL_INTERCOM_KEY, a payload "device_mac" that
// differs from the MAC the clock reports refuses the write before anything
// is sent. Gives the clock's reply object.
Result<util::Json> write_settings_usb_blocking(const UsbLink& link, const UsbSettingsWriteRequest& request);

// write_settings_usb_blocking as a clock command result
// {ok, "usb", "Settings saved on the clock", reply}. Run it on the blocking
// pool; a task that dies gives "USB provisioning stopped".
Result<ClockCommandResult> write_settings_over_usb(const UsbLink& link, const UsbSettingsWriteRequest& request);

// The JSON value between `prefix` and the closing "@@" of a reply (from the
// marker on); nothing when absent, too short, unterminated or not JSON.
std::optional<util::Json> parse_framed_reply(std::optional<std::string_view> reply, std::string_view prefix);

// The clock's MAC as its INFO reports it (normalised), if any.
std::optional<std::string> info_device_mac(const util::Json& info);

}  // namespace vantrel::transport::usb
