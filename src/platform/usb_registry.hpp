#pragma once
// The USB devices attached to this machine, as sysfs describes them. The
// clock's identity code looks for the clock among them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::platform {

// Where sysfs lists the devices; tests point it at a folder of their own.
struct UsbRegistrySettings {
    std::filesystem::path sysfs_root = "/sys/bus/usb/devices";
};
UsbRegistrySettings usb_registry_settings();
void set_usb_registry_settings(UsbRegistrySettings settings);

// One USB device as sysfs describes it.
struct SysfsUsbDevice {
    std::string name;            // sysfs entry, e.g. "1-1.2"
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial;          // empty when the device has none
    std::string product;
    std::string manufacturer;
    std::vector<std::string> ttys;  // tty device names below its interfaces

    bool operator==(const SysfsUsbDevice&) const = default;
};

// Devices below `root` (interfaces and entries without a vendor id are
// skipped), sorted by name. An unreadable folder gives an empty list.
std::vector<SysfsUsbDevice> read_sysfs_usb_devices(const std::filesystem::path& root);

// The devices below the configured sysfs folder.
std::vector<SysfsUsbDevice> list_usb_devices();

}  // namespace vantrel::platform
