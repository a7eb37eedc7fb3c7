// Settings records written over USB, against the clock simulator.
#include <gtest/gtest.h>

#include "sim/serial_sim.hpp"
#include "transport/link/clock_command_result.hpp"
#include "transport/link/semver.hpp"
#include "transport/usb/usb_settings.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport {
namespace {

using util::Json;
using sim::SerialClockSim;
using sim::SerialSwitches;

// The firmware cases compare the whole error with this text, so a change of wording has to be made
// here too.
const char* const kFirmwareMessage = "Update the connected Parlo clock firmware and retry";

// Each comparison adds 0 or 1, so a line that holds the needle twice still counts once.
std::size_t frames_with(const SerialClockSim& s, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& l : s.received_lines()) n += l.find(needle) != std::string::npos;
    return n;
}

TEST(SemVer, ParsesTheStrictFormOnly) {
    // The pre-release part is split at its dots into "rc" and "1", while the build part stays one
    // text, "build.7".
    auto v = parse_semver("1.0.2-rc.1+build.7");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->patch, 2u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, "build.7");
    // Among these are leading zeros ("01.0.2", and "01" as a numeric pre-release part), empty
    // parts ("1.0.2-", "rc..1") and a 20-digit number that does not fit into 64 bits.
    for (const char* bad : {"", "1", "1.0", "1.0.2.3", "v1.0.2", "01.0.2", "1.0.2-", "1.0.2+", "1.0.2-rc..1",
                            "1.0.2-01", " 1.0.2", "1.0.x", "1.0.2-rc$", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
    // Each version sorts below the next (the standard's own example chain).
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.2-rc.1", "1.0.2", "1.1.0", "2.0.0"};
    // Comparing neighbours is enough to pin the chain. "beta.2" before "beta.11" needs numeric
    // comparison, since as text "11" would come first; "1.0.2-rc.1" before "1.0.2" shows that a
    // pre-release sorts below its release.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        EXPECT_LT(*parse_semver(chain[i]), *parse_semver(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    // Build metadata has no part in precedence, so these two are equal although their build texts
    // differ.
    EXPECT_EQ(*parse_semver("1.0.2+a"), *parse_semver("1.0.2+b"));
}

// One clock linked as the only candidate, plus a link to reach it. Each case builds a new fixture,
// so its frame counts start at zero. The model gets its version and variant before the simulator
// is constructed with it.
struct SettingsFixture {
    testing::UsbFolder folder;
    SerialClockSim clock;
    usb::UsbLink link;
    explicit SettingsFixture(const std::string& version, const std::string& variant = "parlo-clock",
                             SerialSwitches sw = {})
        : clock([&] {
              auto m = sim::make_clock_model();
              m->fw_version = version;
              m->fw_variant = variant;
              return m;
          }(), sw) {
        folder.link("ttyACM0", clock.port_path());
    }
};

TEST(UsbSettingsWrite, WifiNeedsFirmware102) {
    struct Case {
        std::string version;
        std::string variant;
        bool accepted;
    };
    // "1.0.2-rc.1" is refused because a pre-release sorts below 1.0.2. A different variant is
    // refused even with a sufficient version, and a version that cannot be parsed is treated like
    // one that is too old.
    const Case cases[] = {
        {"1.0.1", "parlo-clock", false},
        {"1.0.2-rc.1", "parlo-clock", false},
        {"1.0.2", "parlo-clock", true},
        {"1.1.0", "parlo-clock", true},
        {"1.0.2", "other-clock", false},
        {"garbage", "parlo-clock", false},
    };
    for (const auto& c : cases) {
        SettingsFixture f(c.version, c.variant);
        auto req = usb::usb_settings_request("WIFI_CONFIG", "", Json{{"wifi_ssid", "home"}, {"wifi_pass", "pw123456"}});
        ASSERT_TRUE(req.has_value());
        auto r = usb::write_settings_over_usb(f.link, *req);
        const std::string label = c.variant + " " + c.version;
        if (!c.accepted) {
            ASSERT_FALSE(r.ok()) << label;
            EXPECT_EQ(r.error().text(), kFirmwareMessage) << label;
            // The refusal has to come before anything is sent: no frame with the Wi-Fi record may
            // reach the clock.
            EXPECT_EQ(frames_with(f.clock, "WIFI_CONFIG"), 0u) << label;
            continue;
        }
        ASSERT_TRUE(r.ok()) << label << ": " << r.error().text();
        EXPECT_TRUE(r->ok);
        EXPECT_EQ(r->via, "usb");
        EXPECT_EQ(r->detail, "Settings saved on the clock");
        EXPECT_EQ(r->data, (Json{{"ok", true}}));
        // The restart request can reach the simulator after the write has returned, so the test
        // waits for it instead of counting frames at once.
        EXPECT_TRUE(f.clock.wait_for_line("@@HIL:REBOOT@@", std::chrono::seconds(10))) << label;
        // The model is shared with the simulator, so its fields are read under its mutex.
        std::lock_guard lock(f.clock.model()->mutex);
        EXPECT_EQ(f.clock.model()->wifi_ssid, "home");
        EXPECT_EQ(f.clock.model()->wifi_pass, "pw123456");
        EXPECT_FALSE(f.link.serial_port->port.has_value());
    }
}

TEST(UsbSettingsWrite, ClockBoundRecordsGoOnlyToTheirClock) {
    struct Case {
        std::string action;
        std::string payload_mac;
        bool accepted;
    };
    // The simulated clock reports a4:cf:12:0b:9e:01.
    const Case cases[] = {
        {"CLOUD_CONFIG", "a4:cf:12:0b:9e:02", false},
        {"LOCAL_INTERCOM_KEY", "A4-CF-12-0B-9E-03", false},
        {"CLOUD_CONFIG", "A4CF120B9E01", true},
        {"LOCAL_INTERCOM_KEY", "a4:cf:12:0b:9e:01", true},
    };
    for (const auto& c : cases) {
        SettingsFixture f("1.0.6");
        // The two records have different fields, but both carry device_mac, which ties them to one
        // clock.
        Json payload = c.action == "CLOUD_CONFIG"
                           ? Json{{"device_mac", c.payload_mac}, {"cloud_base_url", "https://c.example"},
                                  {"device_token", "tok-secret"}}
                           : Json{{"device_mac", c.payload_mac}, {"key", std::string(64, 'a')}};
        auto r = usb::write_settings_usb_blocking(f.link, *usb::usb_settings_request(c.action, "", payload));
        const std::string label = c.action + " " + c.payload_mac;
        if (!c.accepted) {
            ASSERT_FALSE(r.ok()) << label;
            EXPECT_NE(r.error().text().find("MAC address differs"), std::string::npos) << r.error().text();
            // The refused payload holds a token, and error texts must not repeat it.
            EXPECT_EQ(r.error().text().find("tok-secret"), std::string::npos);
            EXPECT_EQ(frames_with(f.clock, c.action), 0u) << label;
            continue;
        }
        ASSERT_TRUE(r.ok()) << label << ": " << r.error().text();
        // The needle includes the action's closing colon, and exactly one match means that the
        // record was not sent twice.
        EXPECT_EQ(frames_with(f.clock, "@@HIL:ACTION:" + c.action + ":"), 1u) << label;
        // The cloud binding restarts the clock; the intercom key does not.
        if (c.action == "CLOUD_CONFIG") {
            EXPECT_TRUE(f.clock.wait_for_line("@@HIL:REBOOT@@", std::chrono::seconds(10))) << label;
        } else {
            EXPECT_EQ(frames_with(f.clock, "@@HIL:REBOOT@@"), 0u) << label;
        }
    }
}

TEST(UsbSettingsWrite, RefusedSilentOrMalformedReplies) {
    struct Case {
        const char* name;
        SerialSwitches sw;
        std::string error;
    };
    std::vector<Case> cases;
    SerialSwitches refuse;
    refuse.refuse_all = true;
    // A well-formed reply that says no has its own message. The three cases after it give no
    // usable reply and share another.
    cases.push_back({"ok false", refuse, "The clock rejected settings"});
    SerialSwitches quiet;
    // Only the action goes unanswered, so the steps before it still work and the failure belongs
    // to the write itself. The malform_only lists below do the same for damaged replies.
    quiet.unanswered = {"ACTION"};
    cases.push_back({"silence", quiet, "The clock did not acknowledge settings"});
    SerialSwitches broken;
    broken.malform = sim::Malform::bad_json;
    broken.malform_only = {"ACTION"};
    cases.push_back({"bad json", broken, "The clock did not acknowledge settings"});
    SerialSwitches open_end;
    open_end.malform = sim::Malform::no_closing_marker;
    open_end.malform_only = {"ACTION"};
    cases.push_back({"no closing marker", open_end, "The clock did not acknowledge settings"});
    for (const auto& c : cases) {
        SettingsFixture f("1.0.6", "parlo-clock", c.sw);
        auto req = *usb::usb_settings_request("WIFI_CONFIG", "", Json{{"wifi_ssid", "a"}, {"wifi_pass", "b"}});
        auto r = usb::write_settings_usb_blocking(f.link, req);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
        // Without an accepted write the clock must not be restarted, and the port must be closed
        // on this path as well.
        EXPECT_EQ(frames_with(f.clock, "@@HIL:REBOOT@@"), 0u) << c.name;
        EXPECT_FALSE(f.link.serial_port->port.has_value()) << c.name;
    }

    // No reply, a missing closing "@@" and an empty body all give nothing. In the last line the
    // prefix and the closing marker are cut off and {"ok":true} is parsed.
    EXPECT_EQ(usb::parse_framed_reply(std::nullopt, "@@HIL_ACK:X:"), std::nullopt);
    EXPECT_EQ(usb::parse_framed_reply("@@HIL_ACK:X:{}", "@@HIL_ACK:X:"), std::nullopt);
    EXPECT_EQ(usb::parse_framed_reply("@@HIL_ACK:X:@@", "@@HIL_ACK:X:"), std::nullopt);
    EXPECT_EQ(usb::parse_framed_reply("@@HIL_ACK:X:{\"ok\":true}@@", "@@HIL_ACK:X:"), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace vantrel::transport
