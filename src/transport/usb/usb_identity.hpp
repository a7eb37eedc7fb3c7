#pragma once
// The MAC of the clock connected over USB: from the device state when it
// knows it, else from the USB serial number of the clock's device in sysfs
// (the clock's serial number is its MAC as 12 hexadecimal digits).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_registry.hpp"

namespace vantrel::transport {
struct DeviceState;
}  // namespace vantrel::transport

namespace vantrel::transport::usb {

// Where a MAC came from.
inline constexpr std::string_view kIdentityFromState = "device_snapshot";
inline constexpr std::string_view kIdentityFromSysfs = "sysfs";
inline constexpr std::string_view kIdentityNotFound = "not_found";

struct UsbIdentity {
    std::string source;              // one of the three above
    std::optional<std::string> mac;  // lower-case colon form
};

// The USB devices to search; the platform's list when none is given.
using UsbDeviceList = std::function<std::vector<platform::SysfsUsbDevice>()>;

// Only for a state connected over USB with a port. Blocking (it reads sysfs);
// call it on the blocking pool.
UsbIdentity usb_device_snapshot(const DeviceState& state, const UsbDeviceList& devices = {});

// The clock's vendor: Espressif's vendor id 0x303a, or "espressif" in the
// maker's or product's name (any letter case).
bool is_espressif_usb_device(const platform::SysfsUsbDevice& device);

// The MAC of the Espressif device whose tty is the port's, else of the first
// Espressif device with a MAC serial number.
std::optional<std::string> find_clock_usb_mac(const std::vector<platform::SysfsUsbDevice>& devices,
                                              std::string_view port_path);

}  // namespace vantrel::transport::usb
