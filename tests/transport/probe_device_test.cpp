// The device probe against the simulated clock on USB and on the LAN.
#include <gtest/gtest.h>

#include "sim/serial_sim.hpp"
#include "transport/ops/probe/device_probe.hpp"
#include "support/lan_rig.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport {
namespace {

using testing::LanRig;
using util::Json;

// Joins the LAN rig with a serial simulator built on the same clock model, so a change made
// through set_model shows up on both routes. The probe is then judged by the DeviceState it
// returns and by the requests that reached either side.
struct ProbeRig : LanRig {
    vantrel::testing::UsbFolder folder;
    // Stays null when the rig is built with with_usb set to false, so a test that reads serial
    // needs the default constructor.
    std::unique_ptr<sim::SerialClockSim> serial;
    // Holds the linked path that the probe is expected to report as its port, and stays empty
    // without USB.
    std::string port;

    explicit ProbeRig(bool with_usb = true) {
        if (!with_usb) return;
        serial = std::make_unique<sim::SerialClockSim>(model);
        port = folder.link("ttyACM0", serial->port_path());
    }
    // Runs fn while holding the model's mutex, so several members change as one step. Keep calls
    // to set_model and mcp_actions out of fn, since both take the same lock.
    void set_model(const std::function<void(sim::ClockModel&)>& fn) {
        std::lock_guard lock(model->mutex);
        fn(*model);
    }
    // Flattens the logged requests to short strings in log order. A session_get for slot 2 becomes
    // "session_get:2", and one without a slot becomes "session_get:-1", so a missing member shows
    // up in the comparison.
    std::vector<std::string> mcp_actions() const {
        std::lock_guard lock(model->mutex);
        std::vector<std::string> out;
        for (const auto& m : model->mcp_log) {
            std::string a = m.value("action", "");
            if (a == "session_get") a += ":" + std::to_string(m.value("slot", -1));
            out.push_back(a);
        }
        return out;
    }
    // Gives entries such as "GET /api/status" in logged order, so comparing the whole vector
    // checks the order and the number of requests as well as the paths.
    std::vector<std::string> lan_log() const {
        std::vector<std::string> out;
        for (const auto& r : http.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
};

TEST(DeviceProbe, HttpModeReadsTheClockOverTheLanAtAFixedCost) {
    ProbeRig rig;
    // A value set by the test shows that the partition checked below was read from the model.
    rig.set_model([](sim::ClockModel& m) { m.running_partition = "ota_1"; });
    DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.base(), "http", ""));
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(transport::device_via_text(s.via), "http");
    EXPECT_EQ(s.endpoint, rig.base());
    EXPECT_FALSE(s.last_error);
    EXPECT_EQ(s.fw_variant, "parlo-clock");
    EXPECT_EQ(s.volume, 60);
    EXPECT_EQ(s.running_partition, "ota_1");
    ASSERT_TRUE(s.ota_slots);
    // The port is listed although the route is http: finding ports is separate from talking over
    // one.
    EXPECT_EQ(s.available_usb_ports, std::vector<std::string>{rig.port});
    EXPECT_TRUE(rig.serial->received_lines().empty());  // the serial port is never opened

    // One steady probe over the LAN costs exactly these requests.
    const std::vector<std::string> expect = {"GET /api/v1/agent/state", "GET /api/v1/hil/info",
                                             "GET /api/system/ota-slots", "GET /api/status"};
    EXPECT_EQ(rig.lan_log(), expect);
    // Without this the log would hold eight entries after the second probe, and the comparison
    // with the same four would fail.
    rig.http.clear_requests();
    (void)probe_device_state(rig.ctx, make_clock_route(rig.base(), "http", ""));
    EXPECT_EQ(rig.lan_log(), expect);
}

TEST(DeviceProbe, UsbModeReadsInfoAndStatusOnly) {
    ProbeRig rig;
    // The LAN base is live here, so the empty HTTP log at the end shows that usb mode leaves the
    // network alone by choice.
    DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(transport::device_via_text(s.via), "usb");
    EXPECT_EQ(s.endpoint, rig.port);
    EXPECT_EQ(s.usb_port, rig.port);
    EXPECT_EQ(s.fw_variant, "parlo-clock");
    // With no session revisions set, a USB probe costs one logged action. The sessions test below
    // shows what is added when slots are in use.
    EXPECT_EQ(rig.mcp_actions(), std::vector<std::string>{"status"});
    EXPECT_TRUE(rig.http.requests().empty());
}

TEST(DeviceProbe, SensorAndCompanionNameOverEitherRoute) {
    for (const char* mode : {"usb", "http"}) {
        SCOPED_TRACE(mode);
        // A new rig for each mode keeps the sensor values set in the first pass from reaching the
        // "before" probe of the second.
        ProbeRig rig;
        DeviceState before = probe_device_state(rig.ctx, make_clock_route(rig.base(), mode, ""));
        EXPECT_FALSE(before.env_valid);
        EXPECT_EQ(before.avatar_name, "");
        // The change falls between two probes of the same rig, so the second one has to read the
        // clock again instead of repeating its first answer.
        rig.set_model([](sim::ClockModel& m) {
            m.env_valid = true;
            m.temp_c = 23.456;
            m.rh_pct = 41.2;
            // The markup must come through byte for byte: the probe neither escapes nor strips the
            // name, so code that displays it has to deal with that.
            m.avatar_name = "<b>Nova</b>";
        });
        DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.base(), mode, ""));
        EXPECT_EQ(device_via_text(s.via), mode);
        EXPECT_TRUE(s.env_valid);
        // The reading must arrive unrounded; a route that shortened it to 23.5 would fail here.
        EXPECT_DOUBLE_EQ(s.temp_c, 23.456);
        EXPECT_DOUBLE_EQ(s.rh_pct, 41.2);
        EXPECT_EQ(s.env_sensor, "sht40");
        EXPECT_EQ(s.avatar_name, "<b>Nova</b>");
    }
}

TEST(DeviceProbe, UsbModeWithoutAClock) {
    ProbeRig rig(/*with_usb=*/false);
    // The base address is given, yet usb mode must not fall back to it. The result is a
    // disconnected state with an error, and the HTTP log stays empty.
    DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(transport::device_via_text(s.via), "none");
    EXPECT_EQ(s.last_error, "no_active_usb_hil_device");
    // With no clock read, these fields hold the defaults of DeviceState. The simulated clock
    // reports volume 60 in the http test, so the 80 below cannot be a reading.
    EXPECT_EQ(s.pomo_phase, "FOCUS");
    EXPECT_EQ(s.pomo_preset_min, 25u);
    EXPECT_EQ(s.volume, 80);
    EXPECT_FALSE(s.device_paired);
    EXPECT_TRUE(rig.http.requests().empty());
}

TEST(DeviceProbe, NothingAnywhere) {
    ProbeRig rig(/*with_usb=*/false);
    DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.dead_base(), "auto", ""));
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(transport::device_via_text(s.via), "none");
    // Auto mode reports its own error, unlike the usb-only error in the test above, because both
    // routes were open to it.
    EXPECT_EQ(s.last_error, std::string(kNoClockFound));
}

TEST(DeviceProbe, AutoAddsTheLanWhenTheClockReportsAUsableAddress) {
    struct Case {
        std::string wifi_ip;  // "<lan>" stands for the simulator's address
        bool is_ap;
        const char* via;
    };
    const Case cases[] = {
        {"<lan>", false, "usb+http"},
        {"192.168.4.1", false, "usb"},
        {"<lan>", true, "usb"},
        {"", false, "usb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wifi_ip + (c.is_ap ? " ap" : ""));
        ProbeRig rig;
        // The port is part of the reported address because the simulator does not listen on the
        // default HTTP port; the probe must keep it when it builds the URL.
        const std::string lan_ip = "127.0.0.1:" + rig.port_text();
        rig.set_model([&](sim::ClockModel& m) {
            m.wifi_ip = c.wifi_ip == "<lan>" ? lan_ip : c.wifi_ip;
            m.is_ap = c.is_ap;
        });
        // The configured base does not point at the simulator, so any request in its log must have
        // used the address the clock reported over USB.
        DeviceState s = probe_device_state(rig.ctx, make_clock_route("http://127.0.0.1:9", "auto", ""));
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(device_via_text(s.via), c.via);
        // Wrapping via in a std::string compares the text; two const char pointers would be
        // compared by address.
        if (std::string(c.via) == "usb+http") {
            // The two escaped bytes are the UTF-8 form of a middle dot, which separates the serial
            // port from the LAN URL.
            EXPECT_EQ(s.endpoint, rig.port + " \xC2\xB7 http://" + lan_ip);
            // Three requests instead of the four of http mode: /api/v1/hil/info is not asked for
            // when USB is also in use.
            EXPECT_EQ(rig.lan_log(), (std::vector<std::string>{"GET /api/v1/agent/state", "GET /api/system/ota-slots",
                                                               "GET /api/status"}));
            // The probe leaves the address in the shared context, the same place
            // check_lan_link_identity compares against in a later test.
            EXPECT_EQ(rig.ctx.lan_endpoint->host, lan_ip);
        } else {
            EXPECT_EQ(s.endpoint, rig.port);
            EXPECT_TRUE(rig.http.requests().empty());
        }
    }
}

TEST(DeviceProbe, AgentStateFallbacks) {
    struct Case {
        int first_status;
        std::vector<std::string> expect;
    };
    // The status picks the second path: 404 and 405 lead to /api/state, while 500 leads to
    // /api/v1/parlo/state. In each row the second request supplies the answer.
    const Case cases[] = {
        {404, {"GET /api/v1/agent/state", "GET /api/state"}},
        {405, {"GET /api/v1/agent/state", "GET /api/state"}},
        {500, {"GET /api/v1/agent/state", "GET /api/v1/parlo/state"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_status);
        ProbeRig rig(false);
        rig.http.set_fault("GET", "/api/v1/agent/state", sim::LanFault{.status = c.first_status});
        auto agent = fetch_agent_state(rig.ctx, rig.base(), 800);
        ASSERT_TRUE(agent);
        EXPECT_EQ(rig.lan_log(), c.expect);
    }
    // The LAN state endpoint is only for private (here: loopback) addresses.
    ProbeRig rig(false);
    // With loopback refused, the fallback after a 500 is skipped. One request is logged and the
    // result is empty, whereas the same fault gave an answer in the loop above.
    rig.ctx.lan_address_policy.allow_loopback = false;
    rig.http.set_fault("GET", "/api/v1/agent/state", sim::LanFault{.status = 500});
    EXPECT_FALSE(fetch_agent_state(rig.ctx, rig.base(), 800));
    EXPECT_EQ(rig.lan_log(), std::vector<std::string>{"GET /api/v1/agent/state"});
}

TEST(DeviceProbe, LocalTalkFromTheLanStateEndpoint) {
    ProbeRig rig(false);
    const std::string challenge = "00112233445566778899aabbccddeeff";
    rig.set_model([&](sim::ClockModel& m) {
        m.local_talk_lan_ready = true;
        m.local_talk_lan_challenge = challenge;
    });
    // Firmware whose agent state lacks the local-talk members.
    rig.http.set_handler("GET", "/api/v1/agent/state", [](const sim::LanRequestRecord&, sim::ClockModel& m) {
        // Sending only fw_variant forces the probe to fetch the local-talk members from the second
        // endpoint, which is counted below.
        return sim::LanReply{200, "application/json", Json{{"fw_variant", m.fw_variant}}.dump(), {}};
    });
    DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.base(), "http", ""));
    EXPECT_TRUE(s.local_talk_lan_ready);
    EXPECT_EQ(s.local_talk_lan_challenge, challenge);
    EXPECT_EQ(rig.http.count("GET", "/api/v1/parlo/state"), 1u);

    // Kept only for the remembered clock with the same challenge.
    DeviceState other = s;
    // The check edits the state it is given, so each case works on its own copy and s keeps the
    // ready flag for the next one.
    check_lan_link_identity(rig.ctx, other);
    EXPECT_FALSE(other.local_talk_lan_ready);  // no remembered host
    {
        // Host and challenge are replaced under one lock, so a reader that takes it cannot see a
        // new host with an old challenge.
        std::lock_guard lock(rig.ctx.lan_endpoint->mutex);
        // The chained assignment gives the state and the remembered endpoint the same address. The
        // copy below has to come after it, or its wifi_ip would not match the host.
        rig.ctx.lan_endpoint->host = s.wifi_ip = "192.168.1.50";
        rig.ctx.lan_endpoint->challenge = challenge;
    }
    DeviceState same = s;
    check_lan_link_identity(rig.ctx, same);
    EXPECT_TRUE(same.local_talk_lan_ready);

    // A link never verified (no challenge remembered) keeps nothing, even
    // for a clock that reports no challenge either.
    {
        std::lock_guard lock(rig.ctx.lan_endpoint->mutex);
        rig.ctx.lan_endpoint->challenge.clear();
    }
    // The empty string is the subtle case: it equals the cleared challenge, so a plain comparison
    // would accept it, yet the link must still be refused.
    for (const std::string& reported : {std::string(), challenge}) {
        DeviceState unverified = s;
        unverified.local_talk_lan_challenge = reported;
        check_lan_link_identity(rig.ctx, unverified);
        EXPECT_FALSE(unverified.local_talk_lan_ready) << reported;
    }
}

// Builds the smallest record these tests need. session(2, 5) gives slot 2, event_seq 5 and
// session_id "s2"; callers keep seq equal to the slot's revision.
Json session(std::uint64_t slot, std::uint64_t seq) {
    return Json{{"slot", slot}, {"event_seq", seq}, {"session_id", "s" + std::to_string(slot)}, {"agent", "claude"}};
}

TEST(DeviceProbe, UsbSessionSlotsAreFetchedOnlyWhenTheirRevisionChanges) {
    ProbeRig rig;
    rig.set_model([](sim::ClockModel& m) {
        // The index is the slot number and 0 means no session. From {3, 0, 5} the probe asks for
        // slots 0 and 2 and skips slot 1.
        m.session_revisions = {3, 0, 5};
        m.sessions = {session(0, 3), nullptr, session(2, 5)};
    });
    DeviceState first = probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"status", "session_get:0", "session_get:2"}));
    ASSERT_EQ(first.sessions.size(), 2u);
    EXPECT_EQ(first.sessions[0].session_id, "s0");
    // The result is packed, so slot 2 sits at index 1; use the slot member, not the position, to
    // identify a session.
    EXPECT_EQ(first.sessions[1].slot, 2u);

    // Unchanged revisions: one status request, sessions from the cache.
    rig.set_model([](sim::ClockModel& m) { m.mcp_log.clear(); });
    DeviceState steady = probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    EXPECT_EQ(rig.mcp_actions(), std::vector<std::string>{"status"});
    EXPECT_EQ(steady.sessions.size(), 2u);

    // A changed revision fetches that slot only; a slot gone to 0 is dropped.
    rig.set_model([](sim::ClockModel& m) {
        m.mcp_log.clear();
        // Slot 0 goes from 3 to 0 and is dropped without a request. Slot 2 goes from 5 to 6 and is
        // fetched again.
        m.session_revisions = {0, 0, 6};
        m.sessions = {nullptr, nullptr, session(2, 6)};
    });
    DeviceState changed = probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"status", "session_get:2"}));
    ASSERT_EQ(changed.sessions.size(), 1u);
    EXPECT_EQ(changed.sessions[0].slot, 2u);
}

TEST(DeviceProbe, FailedSessionRequestStopsTheSync) {
    ProbeRig rig;
    rig.set_model([](sim::ClockModel& m) {
        m.session_revisions = {3, 0, 5};
        m.sessions = {session(0, 3), nullptr, session(2, 5)};
        // Slot 0 is refused first, so slot 2 is never asked for. The status request had already
        // succeeded, which is why the clock still counts as connected.
        m.refused_actions = {"session_get"};
    });
    DeviceState s = probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"status", "session_get:0"}));
    EXPECT_TRUE(s.sessions.empty());
}

TEST(DeviceProbe, SessionCacheStartsAgainForAnotherPort) {
    ProbeRig rig;
    rig.set_model([](sim::ClockModel& m) {
        m.session_revisions = {3};
        m.sessions = {session(0, 3)};
    });
    (void)probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", ""));
    // The same clock seen through another path.
    const std::string second = rig.folder.link("ttyACM1", rig.serial->port_path());
    rig.set_model([](sim::ClockModel& m) { m.mcp_log.clear(); });
    (void)probe_device_state(rig.ctx, make_clock_route(rig.base(), "usb", second));
    // Revision 3 has not changed, so by revision alone the slot would come from the cache. The new
    // port name is what forces the fetch.
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"status", "session_get:0"}));
}

}  // namespace
}  // namespace vantrel::transport
