// The clock's MAC from the device state or from the USB devices sysfs lists.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/usb_registry.hpp"
#include "transport/link/device_state.hpp"
#include "transport/usb/usb_identity.hpp"
#include "support/scoped_tools.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport {
namespace {

using platform::SysfsUsbDevice;

// Builds a device entry for the tests. The product id keeps its default, and the maker and product
// texts are empty unless given, so a device is then recognised by its vendor id alone.
SysfsUsbDevice device(std::string name, std::uint16_t vendor, std::string serial, std::vector<std::string> ttys,
                      std::string manufacturer = "", std::string product = "") {
    SysfsUsbDevice d;
    d.name = std::move(name);
    d.vendor_id = vendor;
    d.serial = std::move(serial);
    d.ttys = std::move(ttys);
    d.manufacturer = std::move(manufacturer);
    d.product = std::move(product);
    return d;
}

// Two Espressif clocks on ttyACM0 and ttyACM1, after a keyboard.
const std::vector<SysfsUsbDevice> kTwoClocks = {
    device("1-1", 0x05ac, "001122334455", {}),
    device("1-2", 0x303a, "A4:CF:12:0B:9E:01", {"ttyACM0"}),
    device("1-3", 0x1a86, "a4cf120b9e02", {"ttyACM1"}, "Espressif Systems"),
};

// The lookup keeps Espressif devices, prefers the one that owns the port and turns its serial into
// a MAC in lower case with colons. In kTwoClocks the second clock has another vendor id and a
// serial without colons, so it is found through its maker text.
TEST(UsbIdentity, FindsTheClockAmongTheDevices) {
    struct Case {
        const char* name;
        std::vector<SysfsUsbDevice> devices;
        std::string port;
        // The expected MAC, or nullopt when no device qualifies.
        std::optional<std::string> mac;
    };
    // Only the last part of the port path counts, so /tmp/usbtest/dev/ttyACM1 matches ttyACM1. A
    // port that matches nothing falls back to the first clock, but never to another vendor's
    // device, even one that owns the port.
    const Case cases[] = {
        {"port names the second", kTwoClocks, "/dev/ttyACM1", "a4:cf:12:0b:9e:02"},
        {"port in another folder", kTwoClocks, "/tmp/usbtest/dev/ttyACM1", "a4:cf:12:0b:9e:02"},
        {"no port match takes the first", kTwoClocks, "/dev/ttyACM9", "a4:cf:12:0b:9e:01"},
        {"no port at all takes the first", kTwoClocks, "", "a4:cf:12:0b:9e:01"},
        {"other vendor", {device("1-1", 0x05ac, "001122334455", {"ttyACM0"})}, "/dev/ttyACM0", std::nullopt},
        {"serial not a MAC", {device("1-1", 0x303a, "303A1001", {"ttyACM0"})}, "/dev/ttyACM0", std::nullopt},
        {"all-zero serial", {device("1-1", 0x303a, "000000000000", {"ttyACM0"})}, "/dev/ttyACM0", std::nullopt},
        {"maker named in the product", {device("1-1", 0x1234, "a4cf120b9e07", {}, "", "ESPRESSIF JTAG")}, "",
         "a4:cf:12:0b:9e:07"},
        {"none", {}, "/dev/ttyACM0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usb::find_clock_usb_mac(c.devices, c.port), c.mac) << c.name;
    EXPECT_TRUE(usb::is_espressif_usb_device(device("x", 0x303a, "", {})));
    // With a foreign vendor id the maker text decides, and letter case does not matter.
    EXPECT_TRUE(usb::is_espressif_usb_device(device("x", 0x1, "", {}, "made by EsPrEsSiF")));
    EXPECT_FALSE(usb::is_espressif_usb_device(device("x", 0x303b, "", {}, "Other", "Thing")));
}

// The sources are tried in order: the MAC already in the device state, then the USB device list.
// The counter proves that the list is read only when it is needed.
TEST(UsbIdentity, SnapshotPrefersTheDeviceState) {
    int reads = 0;
    // Counts each read of the list. It captures reads by reference, so the checks below see the
    // current count.
    usb::UsbDeviceList counting = [&] {
        ++reads;
        return kTwoClocks;
    };
    DeviceState http;
    http.connected = true;
    http.via = transport::DeviceVia::http;
    // A USB port is set, yet a clock connected over HTTP gives "not_found" without a read.
    http.usb_port = "/dev/ttyACM1";
    EXPECT_EQ(usb::usb_device_snapshot(http, counting).source, "not_found");
    EXPECT_EQ(reads, 0);

    // The variable shares its name with the namespace, but usb:: still means the namespace,
    // because a name before :: is not looked up among variables.
    DeviceState usb = http;
    usb.via = transport::DeviceVia::usb;
    // Dashes and capitals are normalised to the same form as a MAC taken from a serial.
    usb.device_mac = "A4-CF-12-0B-9E-0A";
    auto known = usb::usb_device_snapshot(usb, counting);
    EXPECT_EQ(known.source, "device_snapshot");
    EXPECT_EQ(known.mac, "a4:cf:12:0b:9e:0a");
    EXPECT_EQ(reads, 0);

    // With no MAC in the state the list is read once, and ttyACM1 picks the second clock.
    usb.device_mac.clear();
    auto looked_up = usb::usb_device_snapshot(usb, counting);
    EXPECT_EQ(looked_up.source, "sysfs");
    EXPECT_EQ(looked_up.mac, "a4:cf:12:0b:9e:02");
    EXPECT_EQ(reads, 1);

    auto none = usb::usb_device_snapshot(usb, [] { return std::vector<SysfsUsbDevice>{}; });
    EXPECT_EQ(none.source, "not_found");
    EXPECT_EQ(none.mac, std::nullopt);
}

// The folders are made first because ofstream does not create them. An existing file is
// overwritten.
void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Runs the whole path on a fake sysfs tree: folders to device list, list to MAC, then the snapshot
// that reads the list by itself.
TEST(UsbIdentity, SysfsFindsTheClockOnItsPort) {
    testing::UsbFolder folder;  // a private folder for the fake sysfs
    const auto sys = folder.root() / "sys";
    // A keyboard, and two Espressif clocks on ttyACM0 and ttyACM1.
    write_file(sys / "1-1" / "idVendor", "05ac\n");
    write_file(sys / "1-1" / "serial", "001122334455\n");
    write_file(sys / "1-2" / "idVendor", "303a\n");
    write_file(sys / "1-2" / "idProduct", "1001\n");
    write_file(sys / "1-2" / "product", "USB JTAG/serial \"debug\" unit\n");
    write_file(sys / "1-2" / "manufacturer", "Espressif\n");
    write_file(sys / "1-2" / "serial", "A4:CF:12:0B:9E:11\n");
    // The tty is a folder below the device's interface, so the reader must look under 1-2:1.0 to
    // tie ttyACM0 to 1-2.
    std::filesystem::create_directories(sys / "1-2" / "1-2:1.0" / "tty" / "ttyACM0");
    write_file(sys / "1-3" / "idVendor", "303a\n");
    write_file(sys / "1-3" / "serial", "A4CF120B9E12\n");
    std::filesystem::create_directories(sys / "1-3" / "1-3:1.0" / "tty" / "ttyACM1");
    std::filesystem::create_directories(sys / "1-3:1.0");  // interfaces are listed beside devices
    write_file(sys / "usb1" / "idVendor", "1d6b\n");

    auto devices = platform::read_sysfs_usb_devices(sys);
    // Four devices: 1-1, 1-2, 1-3 and usb1. The interface 1-3:1.0 is left out. The checks on index
    // 1 also rely on 1-2 being second in the list.
    ASSERT_EQ(devices.size(), 4u);
    // The ids are read as hexadecimal text.
    EXPECT_EQ(devices[1].vendor_id, 0x303a);
    EXPECT_EQ(devices[1].product_id, 0x1001);
    EXPECT_EQ(devices[1].product, "USB JTAG/serial \"debug\" unit");
    EXPECT_EQ(devices[1].ttys, std::vector<std::string>{"ttyACM0"});
    EXPECT_EQ(usb::find_clock_usb_mac(devices, "/dev/ttyACM1"), "a4:cf:12:0b:9e:12");
    EXPECT_EQ(usb::find_clock_usb_mac(devices, "/dev/ttyACM0"), "a4:cf:12:0b:9e:11");

    // Points the default device list at the fake tree, so the snapshot below can be called without
    // a list of its own.
    testing::ScopedTools<platform::UsbRegistrySettings> registry({sys});
    EXPECT_EQ(platform::list_usb_devices(), devices);
    DeviceState state;
    state.connected = true;
    state.via = transport::DeviceVia::usb;
    state.usb_port = "/dev/ttyACM1";
    auto id = usb::usb_device_snapshot(state);
    EXPECT_EQ(id.source, "sysfs");
    EXPECT_EQ(id.mac, "a4:cf:12:0b:9e:12");
    // A folder that does not exist counts as no devices, not as an error.
    registry.set({folder.root() / "missing"});
    EXPECT_EQ(usb::usb_device_snapshot(state).source, "not_found");
}

}  // namespace
}  // namespace vantrel::transport
