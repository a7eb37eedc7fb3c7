// Route choice between USB and the LAN for MCP requests, against both faces
// of the simulated clock.
#include <gtest/gtest.h>

#include "sim/serial_sim.hpp"
#include "settings/desktop_settings.hpp"
#include "transport/link/clock_mcp.hpp"
#include "support/lan_rig.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport {
namespace {

using testing::LanRig;
using util::Json;

// A clock on both routes sharing one model, with the serial candidates
// pointed at the simulator's pty.
struct RouteRig : LanRig {
    // Declared ahead of serial, so on teardown the simulator goes first and the folder holding its
    // link goes last.
    vantrel::testing::UsbFolder folder;
    // Null when the rig is built without USB. The simulator is given the model of the LanRig base,
    // which is constructed before it and destroyed after it.
    std::unique_ptr<sim::SerialClockSim> serial;
    std::string port;

    // With with_usb false the constructor returns early: no simulator, no ttyACM0 link and an
    // empty port, which leaves the LAN as the sole route with a clock on it.
    explicit RouteRig(sim::SerialSwitches sw = {}, bool with_usb = true) {
        if (!with_usb) return;
        serial = std::make_unique<sim::SerialClockSim>(model, sw);
        port = folder.link("ttyACM0", serial->port_path());
    }
    // Gives an empty list when there is no simulator too, so an empty result proves that USB was
    // left alone only in a rig that has USB.
    std::vector<std::string> usb_lines() const { return serial ? serial->received_lines() : std::vector<std::string>{}; }
};

// Case and surrounding blanks are ignored, and a text that is neither usb nor http becomes auto.
// So "LAN", which looks like a mode, does not mean http, and "usb2" is not taken as usb by its
// prefix.
TEST(RouteChoice, NormalizeTransportMode) {
    const std::pair<const char*, const char*> cases[] = {
        {"usb", "usb"}, {" USB ", "usb"}, {"http", "http"}, {"HTTP", "http"},
        {"auto", "auto"}, {"LAN", "auto"}, {"", "auto"}, {"usb2", "auto"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(transport_mode_text(normalize_transport_mode(in)), out) << in;
}

TEST(RouteChoice, RouteIsNormalisedOnceFromTheSettings) {
    settings::DesktopSettings s;
    s.clock_url = "  192.168.1.7:8080/ ";
    s.transport_mode = " Usb ";
    s.preferred_usb_port = " /dev/ttyACM3 ";
    EXPECT_EQ(clock_route_of(s), (ClockRoute{"http://192.168.1.7:8080", TransportMode::usb, "/dev/ttyACM3"}));
    s.clock_url = "";
    s.transport_mode = "lan";
    s.preferred_usb_port = "";
    EXPECT_EQ(clock_route_of(s), (ClockRoute{"http://orb-4.local", TransportMode::automatic, ""}));
}

// The texts are compared byte for byte: ok, via, detail, data in that order, with data written as
// null when there is none. Members inside data come out sorted, so z before a in the source is a
// before z in the text, and the line break is escaped.
TEST(RouteChoice, CommandResultJsonForm) {
    EXPECT_EQ(clock_command_result_to_json({true, "usb", "USB B64_MCP OK", nullptr}),
              R"({"ok":true,"via":"usb","detail":"USB B64_MCP OK","data":null})");
    EXPECT_EQ(clock_command_result_to_json({false, "http", "busy", Json{{"z", 1}, {"a", "\n"}}}),
              R"({"ok":false,"via":"http","detail":"busy","data":{"a":"\n","z":1}})");
}

// The port exists and accepts the request but never answers, which is a different failure from
// having no port. The LAN count of one shows that the fallback sends the command a single time.
TEST(RouteChoice, AutoWithSilentUsbFallsBackToTheLan) {
    sim::SerialSwitches silent;
    silent.silent = true;
    RouteRig rig(silent);
    auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "auto", ""), Json{{"action", "chime"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->via, "http");
    EXPECT_EQ(r->detail, "HTTP MCP OK");
    EXPECT_EQ(r->data, (Json{{"ok", true}, {"action", "chime"}}));
    EXPECT_EQ(rig.http.count("POST", "/api/v1/agent/mcp"), 1u);
    EXPECT_FALSE(rig.usb_lines().empty());  // USB was tried first
}

// The data is the clock's own answer, and the LAN log stays empty although the rig's HTTP face is
// up and its address is in the route.
TEST(RouteChoice, UsbModeAnswersOverUsbOnly) {
    RouteRig rig;
    auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "usb", ""), Json{{"action", "chime"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB B64_MCP OK");
    EXPECT_EQ(r->data["action"], "chime");
    EXPECT_TRUE(rig.http.requests().empty());
}

// Mode usb has no fallback: the HTTP face could answer here, yet the caller gets the USB error.
TEST(RouteChoice, UsbModeWithoutAClockGivesTheUsbErrorAndNoLanRequest) {
    RouteRig rig({}, /*with_usb=*/false);
    auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "usb", ""), Json{{"action", "chime"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
    EXPECT_TRUE(rig.http.requests().empty());
}

// The rig has a working USB clock, so the empty line list means the port was not written to, not
// that it was missing.
TEST(RouteChoice, HttpModeNeverTouchesTheSerialPort) {
    RouteRig rig;
    auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "http", ""), Json{{"action", "chime"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "http");
    EXPECT_TRUE(rig.usb_lines().empty());
}

// Mode auto has no USB clock here and the LAN answers 500. The caller sees one fixed text, without
// the status or the body "boom".
TEST(RouteChoice, LanFailureIsOneText) {
    RouteRig rig({}, /*with_usb=*/false);
    rig.http.set_fault("POST", "/api/v1/agent/mcp", sim::LanFault{.status = 500, .body = "boom"});
    auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "auto", ""), Json{{"action", "chime"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "HTTP MCP command failed");
}

// A clock that answers with ok false has still been reached, so the call returns a result and not
// an error. The detail is taken from the reply's error or detail member, or is a fixed text when
// it has neither, and data carries the reply unchanged.
TEST(RouteChoice, ReplySayingNotOkIsAFailedResult) {
    RouteRig rig({}, /*with_usb=*/false);
    struct Case {
        Json reply;
        const char* detail;
    };
    const Case cases[] = {
        {Json{{"ok", false}, {"error", "busy"}}, "busy"},
        {Json{{"ok", false}, {"detail", "low battery"}}, "low battery"},
        {Json{{"ok", false}}, "device_returned_error"},
    };
    for (const auto& c : cases) {
        // The handler captures c by reference, so it must be replaced before the next row sends,
        // as it is at the top of each pass.
        rig.http.set_handler("POST", "/api/v1/agent/mcp", [&](const sim::LanRequestRecord&, sim::ClockModel&) {
            return sim::LanReply{200, "application/json", c.reply.dump(), {}};
        });
        auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "http", ""), Json{{"action", "chime"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(r->detail, c.detail);
        EXPECT_EQ(r->data, c.reply);
    }
}

// The reply says ok false, but strict parsing refuses the repeated member before that can be read.
// The outcome is therefore an error, unlike a well-formed refusal, which is a result with ok
// false.
TEST(RouteChoice, UsbReplyRepeatingAMemberIsAMalformedReplyNotASuccess) {
    sim::SerialSwitches sw;
    sw.mcp_ack_payload = R"({"ok":false,"error":"busy","error":"busy"})";
    RouteRig rig(sw);
    auto usb = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "usb"), Json{{"action", "chime"}});
    ASSERT_FALSE(usb);
    EXPECT_EQ(usb.error().text(), "usb_reply_json_err: duplicate field `error`");
    EXPECT_TRUE(rig.http.requests().empty());
    // In mode auto it is a failed USB attempt: the LAN answers.
    auto fallback = send_clock_mcp(rig.ctx, make_clock_route(rig.base(), "auto"), Json{{"action", "chime"}});
    ASSERT_TRUE(fallback) << fallback.error().text();
    EXPECT_EQ(fallback->via, "http");
}

// The command has two forms, a direct path with its own body and the MCP body. Each block builds a
// fresh rig, so its request counts start from zero.
TEST(RouteChoice, DirectEndpointWithMcpFallback) {
    const Json mcp{{"action", "voice_clear"}};
    const Json direct{{"clear", true}};
    {
        RouteRig rig({}, false);
        auto r = send_mcp_command_to_clock(rig.ctx, make_clock_route(rig.base(), "http", ""), "voice cleared", mcp,
                                           "/api/v1/agent/voice/clear", direct, 800);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(r->detail, "voice cleared");
        EXPECT_EQ(rig.http.count("POST", "/api/v1/agent/mcp"), 0u);
    }
    {
        // Old firmware: 404 on the direct path, so the MCP form goes out.
        RouteRig rig({}, false);
        rig.http.set_fault("POST", "/api/v1/agent/voice/clear", sim::LanFault{.status = 404});
        auto r = send_mcp_command_to_clock(rig.ctx, make_clock_route(rig.base(), "http", ""), "voice cleared", mcp,
                                           "/api/v1/agent/voice/clear", direct, 800);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->detail, "voice cleared");
        EXPECT_EQ(r->data["action"], "voice_clear");
        auto log = rig.http.requests();
        // The first entry is the direct request that got the 404 and the second is the MCP form,
        // whose body is mcp and not direct.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].path, "/api/v1/agent/mcp");
        EXPECT_EQ(log[1].body, R"({"action":"voice_clear"})");
    }
    {
        // Unreachable: the direct error, and no MCP attempt.
        RouteRig rig({}, false);
        auto r = send_mcp_command_to_clock(rig.ctx, make_clock_route("http://nobody.local", "http", ""), "voice cleared", mcp,
                                           "/api/v1/agent/voice/clear", direct, 800);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "mdns_unresolved");
    }
    {
        // Over USB the MCP form is used with the caller's detail.
        RouteRig rig;
        auto r = send_mcp_command_to_clock(rig.ctx, make_clock_route(rig.base(), "auto", ""), "voice cleared", mcp,
                                           "/api/v1/agent/voice/clear", direct, 900);
        ASSERT_TRUE(r) << r.error().text();
        // USB is preferred in mode auto, so the direct path is not tried at all, and "voice
        // cleared" replaces the usual "USB B64_MCP OK".
        EXPECT_EQ(r->via, "usb");
        EXPECT_EQ(r->detail, "voice cleared");
        EXPECT_TRUE(rig.http.requests().empty());
    }
}

TEST(RouteChoice, DeadFirstCandidateIsPassedOver) {
    RouteRig rig({}, false);
    // Gives the route a second LAN candidate that works. The configured address is dead, so the
    // send can succeed only by moving on to the remembered host.
    lan::remember_clock_lan_host(rig.ctx, "127.0.0.1:" + rig.port_text(), false);
    auto r = send_clock_mcp(rig.ctx, make_clock_route(rig.dead_base(), "auto", ""), Json{{"action", "chime"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "http");
}

TEST(RouteChoice, LocalNameThroughTheResponder) {
    RouteRig rig({}, false);
    const std::string base = "http://sim-clock.local:" + rig.port_text();
    // Two sends against one query below: the address found for the first is reused by the second.
    ASSERT_TRUE(send_clock_mcp(rig.ctx, make_clock_route(base, "http", ""), Json{{"action", "chime"}}));
    ASSERT_TRUE(send_clock_mcp(rig.ctx, make_clock_route(base, "http", ""), Json{{"action", "chime"}}));
    EXPECT_EQ(rig.mdns.queries().size(), 1u);
    // The connection goes to the resolved address, but the Host header must keep the local name
    // and port from the route.
    for (const auto& req : rig.http.requests()) EXPECT_EQ(req.header("Host"), "sim-clock.local:" + rig.port_text());
}

}  // namespace
}  // namespace vantrel::transport
