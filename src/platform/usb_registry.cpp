/*
 * Builds the list of USB devices by walking a sysfs folder and reading small attribute files.
 * list_usb_devices takes a snapshot of the settings and passes its root on; the walk then gathers
 * each device's ids, texts and tty names. Iteration errors land in error codes that end the loop
 * concerned, so entries gathered before them are still returned.
 */
#include "platform/usb_registry.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "util/fs.hpp"
#include "util/guarded.hpp"

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace {

util::Guarded<UsbRegistrySettings>& current() {
    static util::Guarded<UsbRegistrySettings> settings;
    return settings;
}

// sysfs attributes are one short line; anything longer is not trusted.
constexpr std::size_t kMaxAttributeBytes = 512;

// A failed read gives the same empty string as an empty attribute. The line end has to go because
// parse_hex16 would refuse "1d6b\n" as five characters.
std::string read_attribute(const fs::path& path) {
    auto text = util::read_file_bounded(path, kMaxAttributeBytes);
    if (!text) return {};
    std::string s = std::move(*text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Takes one to four hex digits and nothing else, so the value fits 16 bits: "1d6b" gives 7531,
// while "0x1d" fails because parsing stops at the "x".
std::optional<std::uint16_t> parse_hex16(const std::string& s) {
    std::uint16_t v = 0;
    if (s.empty() || s.size() > 4) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

UsbRegistrySettings usb_registry_settings() { return current().snapshot(); }
void set_usb_registry_settings(UsbRegistrySettings settings) { current().replace(std::move(settings)); }

std::vector<SysfsUsbDevice> read_sysfs_usb_devices(const fs::path& root) {
    std::vector<SysfsUsbDevice> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "1-1:1.0" is an interface of device "1-1", listed beside it.
        if (name.find(':') != std::string::npos) continue;
        const fs::path dir = it->path();
        auto vendor = parse_hex16(read_attribute(dir / "idVendor"));
        if (!vendor) continue;
        SysfsUsbDevice d;
        d.name = name;
        d.vendor_id = *vendor;
        // Unlike the vendor id, a missing or malformed product id keeps the device, with 0.
        d.product_id = parse_hex16(read_attribute(dir / "idProduct")).value_or(0);
        d.serial = read_attribute(dir / "serial");
        d.product = read_attribute(dir / "product");
        d.manufacturer = read_attribute(dir / "manufacturer");
        std::error_code ec2;
        for (fs::directory_iterator sub(dir, ec2); !ec2 && sub != end; sub.increment(ec2)) {
            const std::string iface = sub->path().filename().string();
            // The colon matters: for device "1-1" it accepts "1-1:1.0" but not "1-1.2".
            if (iface.rfind(name + ":", 0) != 0) continue;
            std::error_code ec3;
            // An interface without a tty folder only sets ec3, and the next interface is still
            // tried.
            for (fs::directory_iterator tty(sub->path() / "tty", ec3); !ec3 && tty != end; tty.increment(ec3))
                d.ttys.push_back(tty->path().filename().string());
        }
        // Directory order is unspecified; sorting lets two reads of the same devices compare
        // equal.
        std::sort(d.ttys.begin(), d.ttys.end());
        out.push_back(std::move(d));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::vector<SysfsUsbDevice> list_usb_devices() { return read_sysfs_usb_devices(usb_registry_settings().sysfs_root); }

}  // namespace vantrel::platform
