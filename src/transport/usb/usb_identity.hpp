#pragma once
// The MAC of the clock connected over USB: from the device state when it
// knows it, else from the USB serial number in the device registry.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::transport {
struct DeviceState;
}  // namespace vantrel::transport

namespace vantrel::transport::usb {

struct UsbIdentity {
    // "device_snapshot", "macOS IOUSBHostDevice", "macOS IOUSB", "not_found"
    std::string source;
    std::optional<std::string> mac;  // lower-case colon form
};

// Runs one registry query with the given `ioreg` arguments; nothing when
// the query cannot run or fails.
using UsbRegistryQuery = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

// Blocking (it may run registry queries); call it on the blocking pool.
// Without `query` the platform's registry is used.
UsbIdentity usb_device_snapshot(const DeviceState& state, const UsbRegistryQuery& query = {});

// The MAC of the Espressif device on `port_path` (or the first Espressif
// device with a MAC) in registry text.
std::optional<std::string> parse_ioreg_usb_devices(std::string_view text, std::string_view port_path);
bool is_espressif_usb_block(std::string_view line);
// The unquoted value of a line `"name" = "value"`.
std::optional<std::string> split_ioreg_property(std::string_view line);

}  // namespace vantrel::transport::usb
