#include "platform/usb_registry.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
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

std::string read_attribute(const fs::path& path) {
    auto text = util::read_file_bounded(path, kMaxAttributeBytes);
    if (!text) return {};
    std::string s = std::move(*text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::optional<std::uint16_t> parse_hex16(const std::string& s) {
    std::uint16_t v = 0;
    if (s.empty() || s.size() > 4) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A device's texts go between double quotes in the registry text; a quote or
// control character in them would break the line structure the parser reads.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"') out += '\'';
        else if (c < 0x20 || c == 0x7f) out += ' ';
        else out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

std::string hex_id(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", 0x100000a00ULL + static_cast<unsigned long long>(n) * 0x10);
    return buf;
}

std::vector<std::string> device_properties(const SysfsUsbDevice& d, std::size_t index) {
    std::vector<std::string> props;
    if (!d.product.empty()) props.push_back("\"USB Product Name\" = " + quoted(d.product));
    props.push_back("\"idProduct\" = " + std::to_string(d.product_id));
    if (!d.manufacturer.empty()) props.push_back("\"USB Vendor Name\" = " + quoted(d.manufacturer));
    props.push_back("\"idVendor\" = " + std::to_string(d.vendor_id));
    if (!d.serial.empty()) {
        props.push_back("\"USB Serial Number\" = " + quoted(d.serial));
        props.push_back("\"kUSBSerialNumberString\" = " + quoted(d.serial));
    }
    props.push_back("\"sessionID\" = " + std::to_string(1000 + index));
    return props;
}

std::string object_name(const SysfsUsbDevice& d, std::size_t index) {
    std::string name = d.product.empty() ? "USB Device" : d.product;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '@') c = ' ';
    char loc[16];
    std::snprintf(loc, sizeof loc, "%08zx", (index + 1) << 20);
    return name + "@" + loc;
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
        d.product_id = parse_hex16(read_attribute(dir / "idProduct")).value_or(0);
        d.serial = read_attribute(dir / "serial");
        d.product = read_attribute(dir / "product");
        d.manufacturer = read_attribute(dir / "manufacturer");
        std::error_code ec2;
        for (fs::directory_iterator sub(dir, ec2); !ec2 && sub != end; sub.increment(ec2)) {
            const std::string iface = sub->path().filename().string();
            if (iface.rfind(name + ":", 0) != 0) continue;
            std::error_code ec3;
            for (fs::directory_iterator tty(sub->path() / "tty", ec3); !ec3 && tty != end; tty.increment(ec3))
                d.ttys.push_back(tty->path().filename().string());
        }
        std::sort(d.ttys.begin(), d.ttys.end());
        out.push_back(std::move(d));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::string ioreg_text(const std::vector<SysfsUsbDevice>& devices, IoregView view) {
    std::string out;
    auto line = [&out](const std::string& prefix, const std::string& text) { out += prefix + text + "\n"; };
    if (view == IoregView::host_device_class) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const auto& d = devices[i];
            line("", "+-o " + object_name(d, i) + "  <class IOUSBHostDevice, id " + hex_id(i) +
                         ", registered, matched, active, busy 0 (0 ms), retain 20>");
            line("  ", "{");
            for (const auto& p : device_properties(d, i)) line("    ", p);
            line("  ", "}");
            line("  ", "");
            for (const auto& tty : d.ttys) {
                line("  ", "+-o IOSerialBSDClient  <class IOSerialBSDClient, id " + hex_id(i) +
                               ", registered, matched, active, busy 0 (0 ms), retain 6>");
                line("      ", "{");
                line("        ", "\"IOCalloutDevice\" = " + quoted("/dev/" + tty));
                line("        ", "\"IODialinDevice\" = " + quoted("/dev/" + tty));
                line("        ", "\"IOTTYDevice\" = " + quoted(tty));
                line("      ", "}");
                line("      ", "");
            }
        }
        return out;
    }
    line("", "+-o Root  <class IORegistryEntry, id 0x100000100, retain 30>");
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const bool last = i + 1 == devices.size();
        const std::string bar = last ? "    " : "  | ";
        line("  ", "+-o " + object_name(devices[i], i) + "  <class IOUSBDevice, id " + hex_id(i) +
                       ", registered, matched, active, busy 0 (0 ms), retain 20>");
        line(bar, "{");
        for (const auto& p : device_properties(devices[i], i)) line(bar + "  ", p);
        line(bar, "}");
        line(bar, "");
    }
    return out;
}

std::optional<std::string> run_usb_registry_query(const std::vector<std::string>& args) {
    static const std::vector<std::string> host_device_class{"-r", "-c", "IOUSBHostDevice", "-l", "-w", "0"};
    static const std::vector<std::string> usb_plane{"-p", "IOUSB", "-l", "-w", "0"};
    IoregView view;
    if (args == host_device_class) view = IoregView::host_device_class;
    else if (args == usb_plane) view = IoregView::usb_plane;
    else return std::nullopt;
    const fs::path root = usb_registry_settings().sysfs_root;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::nullopt;
    return ioreg_text(read_sysfs_usb_devices(root), view);
}

}  // namespace vantrel::platform
