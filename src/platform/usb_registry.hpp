#pragma once
// The USB device registry. The clock's identity code parses the text that
// macOS's `ioreg` prints; on Linux we produce the same text from sysfs so that
// parser runs unchanged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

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
};

// Devices below `root` (interfaces and entries without a vendor id are
// skipped), sorted by name. An unreadable folder gives an empty list.
std::vector<SysfsUsbDevice> read_sysfs_usb_devices(const std::filesystem::path& root);

enum class IoregView {
    host_device_class,  // `ioreg -r -c IOUSBHostDevice -l -w 0`
    usb_plane,          // `ioreg -p IOUSB -l -w 0`
};

// The text `ioreg` would print for these devices in that view.
std::string ioreg_text(const std::vector<SysfsUsbDevice>& devices, IoregView view);

// Runs one registry query, given `ioreg`'s arguments (without the program).
// Nothing when the query fails: an argument list we don't know, or no
// readable device folder (as a failed tool run would be).
std::optional<std::string> run_usb_registry_query(const std::vector<std::string>& args);

}  // namespace vantrel::platform
