// Firmware update offer and installation against loopback catalogue servers
// and the simulated clock; OTA slot swap and pull; power control.
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

#include "support/clock_command_rig.hpp"
#include "app/firmware/catalog.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/tls_front.hpp"
#include "support/scoped_tools.hpp"
#include "transport/usb/line_protocol.hpp"
#include "support/eventually.hpp"

namespace vantrel::app {
namespace {

using firmware::FirmwareCatalogAddresses;
using nlohmann::json;
using testing::ClockCommandRig;
using namespace std::chrono_literals;

// Drives the firmware and power commands against simulated peers and compares each reply with the
// traffic those peers recorded. A test builds a rig, picks a route and a device state, makes the
// call, then looks at the LAN requests, USB lines or MCP requests that came of it. A route fixed
// to usb or http is kept to, while the rig's default, auto, prefers USB and turns to HTTP when USB
// gives no answer. The update tests add two catalogue servers, and the clock's ota_base_url
// decides which one is asked. Most cases use a new rig, because handlers, faults and recorded
// requests stay with the simulator they were set on.
constexpr const char* kCatalogPath = "/manifests/firmware-catalog.json";

// The defaults describe a package that fits the parlo-clock edition. downloadUrl is a path without
// a host, so the install has to join it to the address of the catalogue it came from.
json package(const std::string& version, const std::string& file = "vantrel-clock-parlo.bin",
             const std::string& id = "orb4-parlo-clock") {
    return json{{"id", id},
                {"version", version},
                {"filename", file},
                {"downloadUrl", "/firmware/" + file},
                {"downloadAvailable", true}};
}

// Wraps the packages in the one device entry, "orb-4", that these tests use.
std::string catalog(const std::vector<json>& packages) {
    return json{{"devices", json::array({json{{"id", "orb-4"}, {"packages", packages}}})}}.dump();
}

// Two catalogue servers (the maker's production and test services) on
// 127.0.0.1 and the clock on both routes; the addresses are put back after.
struct FirmwareRig : ClockCommandRig {
    sim::CloudSim production;
    sim::CloudSim test;

    // The servers are members, so they exist before this body asks for their addresses. The two
    // catalogues differ on purpose: production's best release is 1.3.0 and test's is 1.3.5, so the
    // version in a reply shows which server was read.
    explicit FirmwareRig(bool with_usb = true, sim::SerialSwitches sw = {}) : ClockCommandRig(with_usb, sw) {
        firmware::set_firmware_catalog_addresses(FirmwareCatalogAddresses{production.base_url(), test.base_url()});
        serve(production, catalog({package("1.3.0")}));
        serve(test, catalog({package("1.3.0"), package("1.4.0-beta.1"), package("1.3.5")}));
        clock("parlo-clock", "1.2.0");
        route("http");
    }
    // A destructor's body runs before the members are destroyed, so the addresses are withdrawn
    // while both servers still exist.
    ~FirmwareRig() { firmware::set_firmware_catalog_addresses(std::nullopt); }

    // The handler keeps its own copy of the body, so the caller's string may go away. Calling this
    // again for the same server replaces the catalogue, which is how the cases below change the
    // offer.
    static void serve(sim::CloudSim& server, std::string body) {
        server.set_handler("GET", kCatalogPath, [body](const sim::CloudRequestRecord&) {
            return sim::CloudReply{200, "application/json", body, {}};
        });
    }
    // Sets all the fields in one write, so the commands can't see a half-changed clock. An empty
    // ota_base_url leads to the test catalogue. The MAC and port are fixed values that the swap
    // test later changes.
    void clock(const std::string& variant, const std::string& version, const std::string& ota_base_url = "") {
        app.state->device_state.write([&](transport::DeviceState& s) {
            s.connected = true;
            s.via = transport::DeviceVia::http;
            s.fw_variant = variant;
            s.fw_version = version;
            s.ota_base_url = ota_base_url;
            s.device_mac = "a4:cf:12:0b:9e:01";
            s.usb_port = "";
        });
    }
};

// The defaults agree with what FirmwareRig sets up: a clock on 1.2.0 and an offer of 1.3.5.
// Changing either one gives a request that should be refused.
json install_args(const std::string& version = "1.3.5", const std::string& current = "1.2.0") {
    return json{{"variant", "parlo-clock"}, {"currentVersion", current}, {"version", version}};
}

// Of 1.3.0, 1.4.0-beta.1 and 1.3.5 the answer is 1.3.5: the beta has the highest number but is a
// pre-release, and list order doesn't decide.
TEST(CheckFirmwareUpdate, OffersTheNewestReleaseOfTheEdition) {
    FirmwareRig rig;
    auto r = rig.app.call("check_firmware_update");
    ASSERT_TRUE(r) << r.error().text();
    // Compared as raw text, so the order of the members is fixed too.
    EXPECT_EQ(*r, R"({"variant":"parlo-clock","current_version":"1.2.0","version":"1.3.5"})");
    EXPECT_EQ(rig.test.count("GET", kCatalogPath), 1u);
    EXPECT_EQ(rig.production.count("GET", kCatalogPath), 0u);
}

TEST(CheckFirmwareUpdate, BaseAddressByTheClocksSetting) {
    FirmwareRig rig;
    // Slashes at the end don't matter when the clock's address is matched with the test service.
    // An address that matches neither service falls to production.
    const std::pair<std::string, bool> cases[] = {
        {"", /*test=*/true},
        {rig.test.base_url() + "///", true},
        {"https://unrelated.example", false},
        {rig.production.base_url(), false},
    };
    for (const auto& [ota, test] : cases) {
        // One rig serves all four cases, so the records are cleared to make each count belong to
        // its own case.
        rig.test.clear_requests();
        rig.production.clear_requests();
        rig.clock("parlo-clock", "1.2.0", ota);
        auto r = rig.call("check_firmware_update");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["version"], test ? "1.3.5" : "1.3.0") << ota;
        EXPECT_EQ(rig.test.count("GET", kCatalogPath), test ? 1u : 0u) << ota;
        EXPECT_EQ(rig.production.count("GET", kCatalogPath), test ? 0u : 1u) << ota;
    }
}

// A check that can't produce an offer still succeeds, with null as its answer, whatever the
// reason.
TEST(CheckFirmwareUpdate, EveryProblemIsNull) {
    struct Case {
        const char* name;
        std::function<void(FirmwareRig&)> set_up;
        // Whether the check should get as far as asking the catalogue. A missing connection or an
        // edition without a known package ends it before any request; a bad version or a bad
        // answer shows only after one.
        bool requested;
    };
    const Case cases[] = {
        {"not connected",
         [](FirmwareRig& r) { r.app.state->device_state.write([](transport::DeviceState& s) { s.connected = false; }); },
         false},
        {"unknown edition", [](FirmwareRig& r) { r.clock("mystery", "1.2.0"); }, false},
        {"empty edition", [](FirmwareRig& r) { r.clock("", "1.2.0"); }, false},
        {"upper-case V", [](FirmwareRig& r) { r.clock("parlo-clock", "V1.2.0"); }, true},
        {"repeated member",
         [](FirmwareRig& r) {
             // Taking the first `id` and ignoring the second would make this a valid offer of
             // 1.3.5, so null shows that the repetition itself spoils the catalogue.
             FirmwareRig::serve(r.test, R"({"devices":[{"id":"orb-4","packages":[{"id":"orb4-parlo-clock","id":"x",)"
                                        R"("version":"1.3.5","filename":"vantrel-clock-parlo.bin",)"
                                        R"("downloadUrl":"/firmware/vantrel-clock-parlo.bin","downloadAvailable":true}]}]})");
         },
         true},
        {"trailing text", [](FirmwareRig& r) { FirmwareRig::serve(r.test, catalog({package("1.3.5")}) + " {}"); }, true},
        {"error status", [](FirmwareRig& r) { r.test.set_fault("GET", kCatalogPath, {.status = 500}); }, true},
        {"redirect",
         [](FirmwareRig& r) {
             // The target is the production server, which has a good catalogue ready. Its request
             // count must still be 0 below, so the redirect is not followed.
             r.test.set_handler("GET", kCatalogPath, [&r](const sim::CloudRequestRecord&) {
                 return sim::CloudReply{302, "text/plain", "", {{"Location", r.production.base_url() + kCatalogPath}}};
             });
         },
         true},
        {"oversize",
         [](FirmwareRig& r) {
             std::string big = catalog({package("1.3.5")});
             // The padding goes in before the last brace, so the text stays valid JSON with a good
             // 1.3.5 in it. With 1,048,576 filler characters it is longer than 1 MiB, and its size
             // is the only thing wrong.
             big.insert(big.size() - 1, ",\"pad\":\"" + std::string(1u << 20, 'x') + "\"");
             FirmwareRig::serve(r.test, big);
         },
         true},
        {"connection dropped", [](FirmwareRig& r) { r.test.set_fault("GET", kCatalogPath, {.close_before_reply = true}); },
         true},
    };
    for (const auto& c : cases) {
        FirmwareRig rig;
        c.set_up(rig);
        auto r = rig.app.call("check_firmware_update");
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_EQ(*r, "null") << c.name;
        // Only asked or not asked is checked, so a repeated request would not fail the case.
        EXPECT_EQ(rig.test.count("GET", kCatalogPath) > 0, c.requested) << c.name;
        EXPECT_EQ(rig.production.count("GET", kCatalogPath), 0u) << c.name;
    }
}

// A catalogue served over HTTPS is read with the trust settings every HTTPS
// client shares: a private authority trusted there is accepted, the system's
// store alone refuses it.
TEST(CheckFirmwareUpdate, HttpsCatalogueUsesTheSharedTrustSettings) {
    FirmwareRig rig;
    // The TLS front passes requests on to the plain test server, so rig.test still counts whatever
    // gets through.
    sim::TlsFront tls(rig.test.port());
    // Takes the place of the test address set by the rig. The clock's ota_base_url is empty, so
    // this is the address the check uses.
    firmware::set_firmware_catalog_addresses(FirmwareCatalogAddresses{rig.production.base_url(), tls.base_url()});
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "system store");
        // Declared inside the loop, so each pass has trust settings of its own: first the front's
        // authority file, then the defaults.
        testing::ScopedTools<platform::TlsTrustSettings> trust(
            trusted ? platform::TlsTrustSettings{tls.ca_file().string()} : platform::TlsTrustSettings{});
        rig.test.clear_requests();
        auto r = rig.call("check_firmware_update");
        ASSERT_TRUE(r) << r.error().text();
        // Null becomes an empty string, so the accepted and the refused pass share one comparison.
        EXPECT_EQ((*r).is_null() ? "" : (*r)["version"].get<std::string>(), trusted ? "1.3.5" : "");
        // Without trust the TLS handshake fails before any HTTP request is sent, hence 0 and not a
        // request with a bad answer.
        EXPECT_EQ(rig.test.count("GET", kCatalogPath), trusted ? 1u : 0u);
    }
}

// The install looks the offer up again and sends the clock an address to pull from; the firmware
// itself doesn't pass through the command.
TEST(InstallFirmwareUpdate, TellsTheClockToPullTheOffer) {
    FirmwareRig rig;
    auto r = rig.call("install_firmware_update", install_args());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (json{{"ok", true}, {"via", "http"}, {"detail", "已下发云端拉取指令: parlo-clock"}, {"data", {{"ok", true}}}}));
    auto pulls = rig.lan.requests();
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].path, "/api/system/ota-pull");
    // The relative downloadUrl has been joined to the base address of the catalogue that made the
    // offer, here the test server.
    EXPECT_EQ(pulls[0].body, json({{"url", rig.test.base_url() + "/firmware/vantrel-clock-parlo.bin"},
                                   {"variant", "parlo-clock"}})
                                 .dump());

    // Over USB the same request goes as an MCP action.
    rig.route("usb");
    r = rig.call("install_firmware_update", install_args());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "usb");
    auto requests = rig.mcp_requests();
    ASSERT_FALSE(requests.empty());
    // Only the last MCP request is compared, as it is the one the second call caused.
    EXPECT_EQ(requests.back(), (json{{"action", "ota_pull"},
                                     {"url", rig.test.base_url() + "/firmware/vantrel-clock-parlo.bin"},
                                     {"variant", "parlo-clock"}}));
}

// An install must repeat what the check reported, and both halves are verified before anything is
// sent: first that the clock still has the stated edition and version, then that the stated
// version is still the one on offer.
TEST(InstallFirmwareUpdate, RefusalsBeforeThePull) {
    struct Case {
        const char* name;
        std::function<void(FirmwareRig&)> set_up;
        json args;
        const char* error;
    };
    // In the first case the clock says 1.2.1 while the arguments say 1.2.0. In "offer changed" the
    // catalogue has only 1.3.6 while 1.3.5 is asked for. The version must match as text, so
    // "v1.3.5" is refused although it means the same release. A disconnected clock counts as
    // having no offer, not as changed firmware.
    const Case cases[] = {
        {"firmware changed", [](FirmwareRig& r) { r.clock("parlo-clock", "1.2.1"); }, install_args(),
         "The connected firmware changed. Check for an update again."},
        {"another edition", [](FirmwareRig&) {},
         json{{"variant", "tabberly"}, {"currentVersion", "1.2.0"}, {"version", "1.3.5"}},
         "The connected firmware changed. Check for an update again."},
        {"offer changed",
         [](FirmwareRig& r) { FirmwareRig::serve(r.test, catalog({package("1.3.6")})); }, install_args(),
         "This firmware update is no longer available."},
        {"offer gone", [](FirmwareRig& r) { r.test.set_fault("GET", kCatalogPath, {.status = 404}); }, install_args(),
         "This firmware update is no longer available."},
        {"written with v", [](FirmwareRig&) {}, install_args("v1.3.5"), "This firmware update is no longer available."},
        {"not connected",
         [](FirmwareRig& r) { r.app.state->device_state.write([](transport::DeviceState& s) { s.connected = false; }); },
         install_args(), "This firmware update is no longer available."},
    };
    for (const auto& c : cases) {
        FirmwareRig rig;
        c.set_up(rig);
        auto r = rig.call("install_firmware_update", c.args);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
        EXPECT_TRUE(rig.lan.requests().empty()) << c.name;
        // Not even a probe line may reach the clock when the install is refused.
        EXPECT_TRUE(rig.usb_lines().empty()) << c.name;
    }
}

// Looking up the offer takes time, and the clock may be exchanged meanwhile. The device is
// compared again after the download, so the pull can't go to a different clock from the one the
// user chose.
TEST(InstallFirmwareUpdate, ClockSwappedDuringTheDownload) {
    // Each swap changes one thing and leaves edition and version as they were, so a comparison of
    // the firmware alone would miss it.
    const std::function<void(transport::DeviceState&)> swaps[] = {
        [](transport::DeviceState& s) { s.device_mac = "a4:cf:12:0b:9e:02"; },
        [](transport::DeviceState& s) { s.usb_port = "/dev/ttyACM1"; },
        [](transport::DeviceState& s) { s.connected = false; },
    };
    for (const auto& swap : swaps) {
        FirmwareRig rig;
        sim::ReplyGate catalogue_answers;  // the download is on its way until the clock has been swapped
        rig.test.set_fault("GET", kCatalogPath, {.gate = catalogue_answers});
        // std::launch::async is needed: a deferred call would start only at get(), and the wait
        // for its request below would see nothing.
        auto pending = std::async(std::launch::async, [&] { return rig.call("install_firmware_update", install_args()); });
        // The swap must come after the request has arrived. Made earlier, it could be part of the
        // state the install starts from, and no change would be noticed.
        testing::eventually([&] { return rig.test.count("GET", kCatalogPath) > 0; });
        rig.app.state->device_state.write(swap);
        // Only now may the catalogue answer, so the install resumes with the swap already in
        // place.
        catalogue_answers.open();
        ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
        auto r = pending.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "The connected device changed. Check for an update again.");
        EXPECT_EQ(rig.lan.count("POST", "/api/system/ota-pull"), 0u);
    }
}

TEST(InstallFirmwareUpdate, ClockRefusesThePull) {
    FirmwareRig rig;
    // Status 200 with "ok" false means the request arrived and the clock said no. That has its own
    // message, apart from the failed HTTP request further down.
    rig.lan.set_handler("POST", "/api/system/ota-pull", [](const sim::LanRequestRecord&, sim::ClockModel&) {
        return sim::LanReply{200, "application/json", R"({"ok":false,"error":"busy"})"};
    });
    auto r = rig.call("install_firmware_update", install_args());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "The device did not accept the firmware update.");

    // The handler above is still set, but the fault takes precedence over it, so the clock now
    // answers 500.
    rig.lan.set_fault("POST", "/api/system/ota-pull", {.status = 500});
    r = rig.call("install_firmware_update", install_args());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HTTP /api/system/ota-pull failed");
}

// ---- OTA slots ----

TEST(OtaSwapSlot, Routes) {
    {
        ClockCommandRig rig;
        rig.route("usb");
        auto r = rig.call("ota_swap_slot");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "usb");
        EXPECT_EQ((*r)["detail"], "USB B64_MCP OK");
        const std::vector<json> expected{json{{"action", "ota_swap"}}};
        // Exactly one MCP request, so the swap is not sent twice; a second one would switch the
        // slots back.
        EXPECT_EQ(rig.mcp_requests(), expected);
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        ClockCommandRig rig;
        rig.route("http");
        auto r = rig.call("ota_swap_slot");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, (json{{"ok", true},
                            {"via", "http"},
                            {"detail", "双槽位 FAST SWAP 已触发，闹钟正在重启切换"},
                            {"data", {{"ok", true}}}}));
        auto posts = rig.lan.requests();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, "/api/system/ota-swap");
        EXPECT_EQ(posts[0].body, "{}");
        EXPECT_TRUE(rig.usb_lines().empty());
    }
    {
        sim::SerialSwitches sw;
        // The port is there but MCP requests get no answer. In mode auto the swap then goes over
        // the LAN, once.
        sw.unanswered = {"MCP"};
        ClockCommandRig rig(true, sw);
        auto r = rig.call("ota_swap_slot");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ(rig.lan.count("POST", "/api/system/ota-swap"), 1u);
    }
    {
        // Without a port, mode usb fails outright. The LAN would work here, and its empty record
        // shows it was not tried.
        ClockCommandRig rig(false);
        rig.route("usb");
        auto r = rig.call("ota_swap_slot");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "USB ota_swap failed");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        // Mode auto with no port leaves only the LAN, and the simulator drops the connection
        // there, so the error names the HTTP path.
        ClockCommandRig rig(false);
        rig.lan.set_fault("POST", "/api/system/ota-swap", {.close_before_reply = true});
        auto r = rig.call("ota_swap_slot");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP /api/system/ota-swap failed");
    }
}

TEST(OtaPullFirmware, Routes) {
    {
        ClockCommandRig rig;
        rig.route("http");
        // The variant is trimmed for the clock, but the detail repeats it as typed, which explains
        // the double space below. An empty address is left out of the request instead of being
        // sent as "".
        auto r = rig.call("ota_pull_firmware", {{"variant", " keyloft-macro "}, {"optionalUrl", ""}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["detail"], "已下发云端拉取指令:  keyloft-macro ");
        auto posts = rig.lan.requests();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, "/api/system/ota-pull");
        EXPECT_EQ(posts[0].body, R"({"variant":"keyloft-macro"})");
    }
    {
        // A missing address counts as empty.
        ClockCommandRig rig;
        rig.route("usb");
        auto r = rig.call("ota_pull_firmware", {{"variant", "tabberly"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "usb");
        const std::vector<json> expected{json({{"action", "ota_pull"}, {"variant", "tabberly"}})};
        EXPECT_EQ(rig.mcp_requests(), expected);
        // The other way round: an empty variant is left out and the address is sent trimmed.
        r = rig.call("ota_pull_firmware", {{"variant", ""}, {"optionalUrl", " http://192.168.1.9/fw.bin "}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(rig.mcp_requests().back(), json({{"action", "ota_pull"}, {"url", "http://192.168.1.9/fw.bin"}}));
    }
    {
        // The lambda is called on the spot to build the switches as a constructor argument. USB
        // stays silent and the LAN answers 503, so both routes fail and the error is that of the
        // last one tried.
        ClockCommandRig rig(true, [] {
            sim::SerialSwitches sw;
            sw.silent = true;
            return sw;
        }());
        rig.lan.set_fault("POST", "/api/system/ota-pull", {.status = 503});
        // A null address is accepted like a missing one: the call gets as far as the routes and
        // fails there, not on its arguments.
        auto r = rig.call("ota_pull_firmware", {{"variant", "tabberly"}, {"optionalUrl", nullptr}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP /api/system/ota-pull failed");
    }
    {
        // Mode usb with no port: the USB route's own text, and nothing else tried.
        ClockCommandRig rig(false);
        rig.route("usb");
        auto r = rig.call("ota_pull_firmware", {{"variant", "tabberly"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "USB ota_pull failed");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
}

// ---- Power ----

TEST(DevicePowerControl, UsbLinesAndRequests) {
    struct Case {
        const char* action;
        const char* line;  // nullptr: the MCP request
        const char* detail;
    };
    const Case cases[] = {
        {"reboot", "@@HIL:REBOOT@@", "USB reboot 已执行"},
        {"usb_download", "@@HIL:REBOOT_DL@@", "USB usb_download 已执行"},
        {"poweroff", nullptr, "USB B64_MCP OK"},
    };
    // The frames include the newline: "@@HIL:REBOOT@@" is 14 characters and makes 15 bytes,
    // "@@HIL:REBOOT_DL@@" is 17 and makes 18.
    EXPECT_EQ(transport::usb::kHilRebootFrame.size(), 15u);
    EXPECT_EQ(transport::usb::kHilRebootDownloadFrame.size(), 18u);
    for (const auto& c : cases) {
        ClockCommandRig rig;  // mode auto, a port present, no acknowledgement of restarts
        auto r = rig.call("device_power_control", {{"action", c.action}});
        ASSERT_TRUE(r) << c.action << ": " << r.error().text();
        EXPECT_EQ((*r)["via"], "usb") << c.action;
        EXPECT_EQ((*r)["detail"], c.detail) << c.action;
        EXPECT_TRUE(rig.lan.requests().empty()) << c.action;
        if (c.line) {
            EXPECT_TRUE((*r)["data"].is_null());
            // Restarts are not acknowledged, so the call may return before the simulated clock has
            // read the line. Looking at the lines without waiting could miss it.
            ASSERT_TRUE(rig.usb->wait_for_line(c.line, 10s));
            const auto lines = rig.usb_lines();
            EXPECT_EQ(lines.back(), c.line);
            // Every byte the clock got is a whole line: the probe and the bare restart line.
            const auto bytes = std::accumulate(lines.begin(), lines.end(), std::uint64_t{0},
                                               [](std::uint64_t n, const std::string& l) { return n + l.size() + 1; });
            // Each line counts its length plus one for the newline, so the reboot line adds 14 + 1
            // = 15. A stray byte or an unfinished line would make the totals differ.
            EXPECT_EQ(rig.usb->bytes_received(), bytes);
            EXPECT_EQ(std::string(c.line).size() + 1, std::string(c.action) == "reboot" ? 15u : 18u);
            EXPECT_TRUE(rig.mcp_requests().empty());
        } else {
            const std::vector<json> expected{json{{"action", "poweroff"}}};
            EXPECT_EQ(rig.mcp_requests(), expected);
        }
    }
}

// Over HTTP each action has a path of its own and sends an empty JSON object; the action's name is
// not in the body.
TEST(DevicePowerControl, LanPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"reboot", "/api/reboot"},
        {"usb_download", "/api/system/usb-download"},
        {"poweroff", "/api/system/poweroff"},
    };
    for (const auto& [action, path] : cases) {
        ClockCommandRig rig;
        rig.route("http");
        auto r = rig.call("device_power_control", {{"action", action}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, (json{{"ok", true}, {"via", "http"}, {"detail", "HTTP " + std::string(path) + " OK"},
                            {"data", {{"ok", true}}}}));
        auto posts = rig.lan.requests();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, path);
        EXPECT_EQ(posts[0].body, "{}");
        EXPECT_TRUE(rig.usb_lines().empty());

        // The same rig is used again, so the one difference from the successful call is the
        // dropped connection.
        rig.lan.set_fault("POST", path, {.close_before_reply = true});
        r = rig.call("device_power_control", {{"action", action}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP " + std::string(path) + " failed");
    }
}

TEST(DevicePowerControl, UnknownActionsReachNothing) {
    // Near misses on purpose: another case, a space at the end and an empty name. Actions are
    // matched exactly, without the trimming that ota_pull_firmware gives its variant.
    for (const char* action : {"Reboot", "reboot ", "", "shutdown", "POWEROFF"}) {
        for (const char* mode : {"auto", "usb", "http"}) {
            ClockCommandRig rig;
            rig.route(mode);
            auto r = rig.call("device_power_control", {{"action", action}});
            ASSERT_FALSE(r) << action;
            EXPECT_EQ(r.error().text(), "Unsupported power action: " + std::string(action));
            // The name is refused before a route is chosen, so no mode lets even a probe out.
            EXPECT_TRUE(rig.usb_lines().empty()) << action << " " << mode;
            EXPECT_TRUE(rig.lan.requests().empty()) << action << " " << mode;
            // Looks at the simulated clock itself: neither kind of restart may have happened, by
            // whatever route.
            rig.with_model([](sim::ClockModel& m) { EXPECT_EQ(m.reboots + m.download_reboots, 0); });
        }
    }
}

TEST(DevicePowerControl, UsbFailures) {
    for (const char* action : {"reboot", "usb_download", "poweroff"}) {
        // No port and mode usb: all three actions share one error text, though poweroff takes the
        // MCP way, and none of them moves to the LAN.
        ClockCommandRig rig(false);
        rig.route("usb");
        auto r = rig.call("device_power_control", {{"action", action}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "USB power action failed");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        sim::SerialSwitches sw;
        // A port that never answers, as opposed to no port at all. Mode auto must notice this for
        // a reboot too, and send it over the LAN.
        sw.silent = true;
        ClockCommandRig rig(true, sw);
        auto r = rig.call("device_power_control", {{"action", "reboot"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ(rig.lan.count("POST", "/api/reboot"), 1u);

        // The same silent port with the route fixed to usb: now the failure is final, and the
        // poweroff must not reach the LAN.
        rig.route("usb");
        r = rig.call("device_power_control", {{"action", "poweroff"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(rig.lan.count("POST", "/api/system/poweroff"), 0u);
    }
}

}  // namespace
}  // namespace vantrel::app
