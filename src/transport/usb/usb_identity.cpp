/*
 * Finds the MAC address of the clock on USB and says where it came from. usb_device_snapshot first
 * rules out states not connected over USB with a port, then tries the MAC in the state, and only
 * then fetches the device list, where find_clock_usb_mac prefers the device behind the port.
 */
#include "transport/usb/usb_identity.hpp"

#include <algorithm>
#include <filesystem>

#include "transport/link/device_state.hpp"
#include "util/text.hpp"

namespace vantrel::transport::usb {

bool is_espressif_usb_device(const platform::SysfsUsbDevice& device) {
    constexpr std::uint16_t kEspressifVendorId = 0x303a;
    if (device.vendor_id == kEspressifVendorId) return true;
    for (const std::string* name : {&device.manufacturer, &device.product})
        if (util::ascii_lower(*name).find("espressif") != std::string::npos) return true;
    return false;
}

std::optional<std::string> find_clock_usb_mac(const std::vector<platform::SysfsUsbDevice>& devices,
                                              std::string_view port_path) {
    // The port's device name ("ttyACM0"), whichever folder the path names it in.
    const std::string tty = std::filesystem::path(std::string(util::trim_unicode(port_path))).filename().string();
    // Fallback for when no device lists this tty. With two clocks and no match, the answer follows
    // the list's order.
    std::optional<std::string> first;
    for (const auto& d : devices) {
        if (!is_espressif_usb_device(d)) continue;
        auto mac = normalize_mac_address(d.serial);
        // A device whose serial number is not a MAC is passed over even when its tty is the
        // port's.
        if (!mac) continue;
        if (!tty.empty() && std::find(d.ttys.begin(), d.ttys.end(), tty) != d.ttys.end()) return mac;
        if (!first) first = std::move(mac);
    }
    return first;
}

UsbIdentity usb_device_snapshot(const DeviceState& state, const UsbDeviceList& devices) {
    const std::string not_found(kIdentityNotFound);
    if (!state.connected || !via_usb(state.via) || state.usb_port.empty())
        return UsbIdentity{not_found, std::nullopt};
    if (auto mac = normalize_mac_address(state.device_mac)) return UsbIdentity{std::string(kIdentityFromState), mac};
    const auto list = devices ? devices() : platform::list_usb_devices();
    if (auto mac = find_clock_usb_mac(list, state.usb_port)) return UsbIdentity{std::string(kIdentityFromSysfs), mac};
    return UsbIdentity{not_found, std::nullopt};
}

}  // namespace vantrel::transport::usb
