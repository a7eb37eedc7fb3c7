// The clock's MAC from the device state or the USB registry text, and the
// registry text we make from sysfs.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/usb_registry.hpp"
#include "transport/device_state.hpp"
#include "transport/usb/usb_identity.hpp"
#include "transport/usb_test_support.hpp"

namespace vantrel::transport {
namespace {

// Two Espressif clocks as `ioreg -r -c IOUSBHostDevice -l -w 0` prints them.
const char* const kTwoClocks = R"(+-o USB JTAG/serial debug unit@01100000  <class IOUSBHostDevice, id 0x100000a3c, registered, matched, active, busy 0 (1 ms), retain 25>
  {
    "USB Product Name" = "USB JTAG/serial debug unit"
    "idVendor" = 12346
    "USB Serial Number" = "A4:CF:12:0B:9E:01"
  }
  +-o IOSerialBSDClient  <class IOSerialBSDClient, id 0x100000a50>
      {
        "IOCalloutDevice" = "/dev/cu.usbmodem1101"
        "IOTTYDevice" = "usbmodem1101"
      }
+-o USB JTAG/serial debug unit@01200000  <class IOUSBHostDevice, id 0x100000b3c, registered, matched, active, busy 0 (1 ms), retain 25>
  {
    "USB Vendor Name" = "Espressif Systems"
    "kUSBSerialNumberString" = "a4cf120b9e02"
  }
  +-o IOSerialBSDClient  <class IOSerialBSDClient, id 0x100000b50>
      {
        "IOCalloutDevice" = "/dev/cu.usbmodem1201"
        "IODialinDevice" = "/dev/tty.usbmodem1201"
        "IOTTYDevice" = "usbmodem1201"
      }
)";

TEST(UsbIdentity, RegistryTextParsing) {
    struct Case {
        const char* name;
        std::string text;
        std::string port;
        std::optional<std::string> mac;
    };
    const std::string other_vendor = R"(+-o Keyboard@1  <class IOUSBHostDevice, id 0x1>
  {
    "idVendor" = 1452
    "USB Serial Number" = "001122334455"
  }
)";
    const Case cases[] = {
        {"port names the second", kTwoClocks, "/dev/cu.usbmodem1201", "a4:cf:12:0b:9e:02"},
        {"dial-in name", kTwoClocks, "/dev/tty.usbmodem1201", "a4:cf:12:0b:9e:02"},
        {"no port match takes the first", kTwoClocks, "/dev/cu.usbmodem9", "a4:cf:12:0b:9e:01"},
        {"other vendor", other_vendor, "", std::nullopt},
        {"serial not a MAC",
         "+-o x  <class IOUSBHostDevice, id 1>\n\"idVendor\" = 12346\n\"USB Serial Number\" = \"303A1001\"\n", "",
         std::nullopt},
        {"all-zero serial",
         "+-o x  <class IOUSBHostDevice, id 1>\n\"idVendor\" = 0x303a\n\"USB Serial Number\" = \"000000000000\"\n",
         "", std::nullopt},
        {"brace blocks",
         "+-o Root  <class IORegistryEntry>\n  +-o clock  <class IOUSBDevice>\n  | {\n  |   \"idVendor\" = "
         "12346\n  |   \"USB Serial Number\" = \"a4cf120b9e07\"\n  |   \"note\" = \"} {\"\n  | }\n",
         "", "a4:cf:12:0b:9e:07"},
        {"brace block never closes",
         "{\n\"idVendor\" = 12346\n\"USB Serial Number\" = \"a4cf120b9e07\"\n{\n}\n", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usb::parse_ioreg_usb_devices(c.text, c.port), c.mac) << c.name;

    EXPECT_TRUE(usb::is_espressif_usb_block("    \"idVendor\" = 12346"));
    EXPECT_TRUE(usb::is_espressif_usb_block("\"IDVENDOR\" = \"0x303A\""));
    EXPECT_TRUE(usb::is_espressif_usb_block("made by EsPrEsSiF"));
    EXPECT_FALSE(usb::is_espressif_usb_block("\"idProduct\" = 12346"));
    EXPECT_EQ(usb::split_ioreg_property("  \"USB Serial Number\" = \"abc\" "), "abc");
    EXPECT_EQ(usb::split_ioreg_property("\"idVendor\" = 12346"), std::nullopt);
}

TEST(UsbIdentity, SnapshotPrefersTheDeviceState) {
    int runs = 0;
    usb::UsbRegistryQuery counting = [&](const std::vector<std::string>&) -> std::optional<std::string> {
        ++runs;
        return std::string(kTwoClocks);
    };
    DeviceState http;
    http.connected = true;
    http.via = "http";
    http.usb_port = "/dev/cu.usbmodem1201";
    EXPECT_EQ(usb::usb_device_snapshot(http, counting).source, "not_found");
    EXPECT_EQ(runs, 0);

    DeviceState usb = http;
    usb.via = "usb";
    usb.device_mac = "A4-CF-12-0B-9E-0A";
    auto known = usb::usb_device_snapshot(usb, counting);
    EXPECT_EQ(known.source, "device_snapshot");
    EXPECT_EQ(known.mac, "a4:cf:12:0b:9e:0a");
    EXPECT_EQ(runs, 0);

    usb.device_mac.clear();
    auto looked_up = usb::usb_device_snapshot(usb, counting);
    EXPECT_EQ(looked_up.source, "macOS IOUSBHostDevice");
    EXPECT_EQ(looked_up.mac, "a4:cf:12:0b:9e:02");

    usb::UsbRegistryQuery second_only = [](const std::vector<std::string>& args) -> std::optional<std::string> {
        if (args.front() == "-r") return std::nullopt;  // the first query fails
        return std::string(kTwoClocks);
    };
    EXPECT_EQ(usb::usb_device_snapshot(usb, second_only).source, "macOS IOUSB");
    usb::UsbRegistryQuery nothing = [](const std::vector<std::string>&) { return std::optional<std::string>(); };
    auto none = usb::usb_device_snapshot(usb, nothing);
    EXPECT_EQ(none.source, "not_found");
    EXPECT_EQ(none.mac, std::nullopt);
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(UsbIdentity, SysfsRegistryFindsTheClockOnItsPort) {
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
    std::filesystem::create_directories(sys / "1-2" / "1-2:1.0" / "tty" / "ttyACM0");
    write_file(sys / "1-3" / "idVendor", "303a\n");
    write_file(sys / "1-3" / "serial", "A4CF120B9E12\n");
    std::filesystem::create_directories(sys / "1-3" / "1-3:1.0" / "tty" / "ttyACM1");
    std::filesystem::create_directories(sys / "1-3:1.0");  // interfaces are listed beside devices
    write_file(sys / "usb1" / "idVendor", "1d6b\n");

    auto devices = platform::read_sysfs_usb_devices(sys);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[1].vendor_id, 0x303a);
    EXPECT_EQ(devices[1].ttys, std::vector<std::string>{"ttyACM0"});

    const auto host = platform::ioreg_text(devices, platform::IoregView::host_device_class);
    EXPECT_NE(host.find("<class IOUSBHostDevice,"), std::string::npos);
    EXPECT_NE(host.find("    \"idVendor\" = 12346\n"), std::string::npos);
    EXPECT_NE(host.find("\"IOCalloutDevice\" = \"/dev/ttyACM1\""), std::string::npos);
    EXPECT_NE(host.find("\"USB Product Name\" = \"USB JTAG/serial 'debug' unit\""), std::string::npos);
    EXPECT_EQ(usb::parse_ioreg_usb_devices(host, "/dev/ttyACM1"), "a4:cf:12:0b:9e:12");
    EXPECT_EQ(usb::parse_ioreg_usb_devices(host, "/dev/ttyACM0"), "a4:cf:12:0b:9e:11");
    const auto plane = platform::ioreg_text(devices, platform::IoregView::usb_plane);
    EXPECT_EQ(plane.find("<class IOUSBHostDevice,"), std::string::npos);
    EXPECT_EQ(usb::parse_ioreg_usb_devices(plane, "/dev/ttyACM1"), "a4:cf:12:0b:9e:11");  // first clock

    platform::set_usb_registry_settings({sys});
    DeviceState state;
    state.connected = true;
    state.via = "usb";
    state.usb_port = "/dev/ttyACM1";
    auto id = usb::usb_device_snapshot(state);
    EXPECT_EQ(id.source, "macOS IOUSBHostDevice");
    EXPECT_EQ(id.mac, "a4:cf:12:0b:9e:12");
    EXPECT_EQ(platform::run_usb_registry_query({"-l"}), std::nullopt);
    platform::set_usb_registry_settings({folder.root() / "missing"});
    EXPECT_EQ(usb::usb_device_snapshot(state).source, "not_found");
    platform::set_usb_registry_settings({});
}

}  // namespace
}  // namespace vantrel::transport
