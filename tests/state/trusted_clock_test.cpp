// The trusted clock's record and file, and what the cell takes and trusts.
#include "state/trusted_clock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/record_table_checks.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::state {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

Result<TrustedClock> read_value(const util::Json& v) {
    return util::read_record_value(TrustedClock{}, v, kTrustedClockMembers);
}

util::OrderedJson write(const TrustedClock& c) { return util::write_members<util::OrderedJson>(c, kTrustedClockMembers); }

TEST(RecordTables, TrustedClock) {
    ::vantrel::testing::expect_record_table_agrees(kTrustedClockMembers, read_value, read_trusted_clock_json, write);
    auto r = read_trusted_clock_json(R"({"device_mac":"a4:cf:12:0b:9e:01"})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("missing field `wifi_ip`"), std::string::npos) << r.error().text();
}

TEST(TrustedClockFile, GoldenTextPrivateModeAndLoadBack) {
    vantrel::testing::TempDir dir;
    const fs::path file = dir.path() / "data" / "trusted_clock.json";
    const TrustedClock clock{"a4:cf:12:0b:9e:01", "192.168.1.40"};
    ASSERT_TRUE(save_trusted_clock(clock, file));
    EXPECT_EQ(vantrel::testing::read_file(file),
              "{\n  \"device_mac\": \"a4:cf:12:0b:9e:01\",\n  \"wifi_ip\": \"192.168.1.40\"\n}\n");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_trusted_clock(file), clock);

    // Unreadable, over the bound or missing: nothing is trusted.
    vantrel::testing::write_file(file, "{not json");
    EXPECT_EQ(load_trusted_clock(file), std::nullopt);
    vantrel::testing::write_file(file, R"({"device_mac":"m","wifi_ip":")" + std::string(kMaxTrustedClockFileBytes, '1') + "\"}");
    EXPECT_EQ(load_trusted_clock(file), std::nullopt);
    EXPECT_EQ(load_trusted_clock(dir.path() / "none.json"), std::nullopt);
}

constexpr const char* kMac = "a4:cf:12:0b:9e:01";
const std::vector<std::string> kClockEntry = {kMac};

TEST(TrustedClockCell, TakesUsableUsbAddressesAndKeepsThemAcrossRestarts) {
    vantrel::testing::TempDir dir;
    const fs::path file = dir.path() / "trusted_clock.json";
    {
        TrustedClockCell cell(file);
        cell.load();
        EXPECT_FALSE(cell.trusts(ip::make_address("192.168.1.40"), kClockEntry));
        // Blank, access point, public and loopback addresses are not taken:
        // any account on this machine can connect from 127/8 or ::1.
        struct Case {
            const char* ip;
            bool is_ap;
        };
        for (const Case& c : {Case{"", false}, Case{"192.168.4.1", false}, Case{"192.168.1.40", true},
                              Case{"8.8.8.8", false}, Case{"clock.example", false}, Case{"127.0.0.2", false},
                              Case{"127.0.0.1", false}, Case{"127.255.255.254:80", false}, Case{"[::1]", false}}) {
            SCOPED_TRACE(c.ip);
            ASSERT_TRUE(cell.remember_usb(kMac, c.ip, c.is_ap));
            EXPECT_EQ(cell.usb(), std::nullopt);
        }
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(cell.remember_usb(kMac, " 192.168.1.40 ", false));
        EXPECT_TRUE(cell.trusts(ip::make_address("192.168.1.40"), kClockEntry));
        EXPECT_FALSE(cell.trusts(ip::make_address("192.168.1.41"), kClockEntry));
    }
    TrustedClockCell again(file);
    EXPECT_FALSE(again.trusts(ip::make_address("192.168.1.40"), kClockEntry));  // before the file is read
    again.load();
    EXPECT_EQ(again.usb(), (TrustedClock{kMac, "192.168.1.40"}));
    EXPECT_TRUE(again.trusts(ip::make_address("192.168.1.40"), kClockEntry));
    // Another clock on the cable takes its place.
    ASSERT_TRUE(again.remember_usb("a4:cf:12:0b:9e:02", "10.0.0.9", false));
    EXPECT_FALSE(again.trusts(ip::make_address("192.168.1.40"), kClockEntry));
    EXPECT_EQ(load_trusted_clock(file), (TrustedClock{"a4:cf:12:0b:9e:02", "10.0.0.9"}));
}

// The USB clock's address holds only while the neighbour table shows its MAC
// there: after DHCP gave the address to another device, or on another
// network where the same private address is someone else's, it does not.
TEST(TrustedClockCell, TheUsbAddressHoldsOnlyWithTheClocksMac) {
    vantrel::testing::TempDir dir;
    TrustedClockCell cell(dir.path() / "trusted_clock.json");
    ASSERT_TRUE(cell.remember_usb(kMac, "192.168.1.40", false));
    const auto at = ip::make_address("192.168.1.40");
    EXPECT_TRUE(cell.at_usb_address(at));
    EXPECT_FALSE(cell.at_usb_address(ip::make_address("192.168.1.41")));
    const struct {
        std::vector<std::string> entries;
        bool trusted;
    } cases[] = {
        {{kMac}, true},
        {{"A4-CF-12-0B-9E-01"}, true},                  // written another way
        {{"a4:cf:12:0b:9e:02"}, false},                 // another device
        {{}, false},                                    // no entry
        {{kMac, "a4:cf:12:0b:9e:02"}, false},           // the address on two networks at once
        {{"00:00:00:00:00:00"}, false},
        {{"not a mac"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries.empty() ? "none" : c.entries.back());
        EXPECT_EQ(cell.trusts(at, c.entries), c.trusted);
    }
    // A clock that reports no usable MAC is never trusted by its address.
    ASSERT_TRUE(cell.remember_usb("", "192.168.1.40", false));
    EXPECT_FALSE(cell.trusts(at, {""}));
    EXPECT_FALSE(cell.trusts(at, kClockEntry));
}

// A file written before loopback addresses were refused: kept, not trusted.
TEST(TrustedClockCell, ALoopbackAddressOnFileIsNotTaken) {
    vantrel::testing::TempDir dir;
    const fs::path file = dir.path() / "trusted_clock.json";
    ASSERT_TRUE(save_trusted_clock({kMac, "127.0.0.2"}, file));
    TrustedClockCell cell(file);
    cell.load();
    EXPECT_EQ(cell.usb(), std::nullopt);
    EXPECT_FALSE(cell.at_usb_address(ip::make_address("127.0.0.2")));
    EXPECT_FALSE(cell.trusts(ip::make_address("127.0.0.2"), kClockEntry));
    EXPECT_EQ(load_trusted_clock(file), (TrustedClock{kMac, "127.0.0.2"}));
}

TEST(TrustedClockCell, VerifiedLanAddressIsForThisRunOnly) {
    vantrel::testing::TempDir dir;
    const fs::path file = dir.path() / "trusted_clock.json";
    TrustedClockCell cell(file);
    cell.remember_verified_lan("10.0.0.7");
    // The sealed link proved the clock is there: no neighbour entry needed.
    EXPECT_TRUE(cell.trusts(ip::make_address("10.0.0.7"), {}));
    EXPECT_FALSE(cell.at_usb_address(ip::make_address("10.0.0.7")));
    EXPECT_FALSE(fs::exists(file));
    cell.forget_verified_lan();
    EXPECT_FALSE(cell.trusts(ip::make_address("10.0.0.7"), {}));
}

}  // namespace
}  // namespace vantrel::state
