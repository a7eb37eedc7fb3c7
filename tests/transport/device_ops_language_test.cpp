// Clock language sync against the simulated clock: the configuration write,
// the simulation action of the conversational firmware, the LAN endpoint and
// its candidates.
#include <gtest/gtest.h>

#include "support/delivery_rig.hpp"
#include "transport/ops/persona/language_sync.hpp"

namespace vantrel::transport {
namespace {

using nlohmann::json;
using testing::ClockRig;

// Leaves wifi_ip and is_ap at their defaults, so the configured address is the one LAN candidate
// these inputs name until a test sets more.
ClockLanguageSyncInputs inputs_for(const ClockRig& rig, std::string lang, std::string mode) {
    ClockLanguageSyncInputs in;
    in.language = std::move(lang);
    in.route = make_clock_route(rig.base(), mode);
    return in;
}

// The plain case is a single configuration write. The tag is shortened on the way, ja_JP becoming
// ja, whereas the zh_TW of the next test keeps its region and becomes zh-TW.
TEST(LanguageSync, ConfigurationWriteOverUsb) {
    ClockRig rig;
    auto r = sync_language_to_clock(rig.ctx(), inputs_for(rig, "ja_JP", "usb"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB display language (ja) applied");
    EXPECT_EQ(rig.mcp_requests(), (std::vector<json>{clock_language_config_request("ja")}));
    // Pins the helper's own output too. Without this, the comparison above would hold for whatever
    // the helper built.
    EXPECT_EQ(clock_language_config_request("ja"),
              (json{{"action", "config_set"},
                    {"config", {{"schema", "vantrel.device.config.v1"}, {"system", {{"ui_lang", "ja"}}}}}}));
    // The configuration that followed the acknowledgement is the answer.
    EXPECT_TRUE(r->data.contains("config")) << r->data.dump();
}

// When config_set is refused as unsupported, the sync stays on USB and sends the SIM_SET_LANG
// action. Success comes from that second step, so the reply data has ui_lang and no configuration,
// and even mode "auto" sends nothing to the LAN.
TEST(LanguageSync, OldConversationalFirmwareTakesTheSimulationAction) {
    ClockRig rig;
    rig.with_model([](sim::ClockModel& m) {
        m.config_followup = false;
        m.uploads.reply_overrides = {{"config_set", {{"ok", false}, {"error", "unsupported_action"}}}};
    });
    auto r = sync_language_to_clock(rig.ctx(), inputs_for(rig, "zh_TW", "auto"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB display language (zh-TW) applied");
    EXPECT_EQ(r->data, (json{{"ok", true}, {"ui_lang", "zh-TW"}}));
    EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.action_log; }),
              (std::vector<std::string>{"SIM_SET_LANG:zh-TW"}));
    EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.ui_lang; }), "zh-TW");
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);
}

// Sending the action is not enough: the display language must really change. The model logs the
// action here but ignores it, so "usb" reports a failure and "auto" tries the LAN.
TEST(LanguageSync, SimulationActionWithoutEffectFails) {
    for (const char* mode : {"usb", "auto"}) {
        SCOPED_TRACE(mode);
        ClockRig rig;
        rig.with_model([](sim::ClockModel& m) {
            m.config_followup = false;
            m.uploads.reply_overrides = {{"config_set", {{"ok", false}, {"error", "unsupported_action"}}}};
            m.ignore_language_action = true;
        });
        auto r = sync_language_to_clock(rig.ctx(), inputs_for(rig, "ko", mode));
        if (std::string_view(mode) == "usb") {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "USB clock did not change its display language");
            EXPECT_EQ(rig.lan.http.requests().size(), 0u);
        } else {
            // In mode "auto" the LAN gets its turn.
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->via, "http");
        }
        // One entry in both modes: an action without effect isn't sent a second time.
        EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.action_log; }),
                  (std::vector<std::string>{"SIM_SET_LANG:ko"}));
    }
}

// The simulation action depends on the firmware variant. With "orb-4-base" it isn't sent, so "usb"
// ends with the clock's own refusal text and "auto" goes on to the LAN.
TEST(LanguageSync, UnsupportedOnOtherFirmware) {
    struct Case {
        const char* mode;
        const char* error;  // nullptr: LAN success
    };
    for (const Case& c : {Case{"usb", "unsupported_action"}, Case{"auto", nullptr}}) {
        SCOPED_TRACE(c.mode);
        ClockRig rig;
        rig.with_model([](sim::ClockModel& m) {
            m.fw_variant = "orb-4-base";
            m.config_followup = false;
            m.uploads.reply_overrides = {{"config_set", {{"ok", false}, {"error", "unsupported_action"}}}};
        });
        auto r = sync_language_to_clock(rig.ctx(), inputs_for(rig, "de", c.mode));
        EXPECT_TRUE(rig.with_model([](sim::ClockModel& m) { return m.action_log.empty(); }));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(r->detail, "POST /api/v1/system/lang (de) OK");
        EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.ui_lang; }), "de");
    }
}

// A 404 from this endpoint counts as success, while the 500 in the next test is a failure. Code
// that must know whether the clock took the language has to look at via, because the result itself
// holds a value.
TEST(LanguageSync, LegacyLanFirmwareAnswering404) {
    ClockRig rig(false);
    sim::LanFault fault;
    fault.status = 404;
    rig.lan.http.set_fault("POST", "/api/v1/system/lang", fault);
    auto r = sync_language_to_clock(rig.ctx(), inputs_for(rig, "fr", "auto"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "http-404-ignored");
    EXPECT_EQ(r->detail, "Legacy firmware 404 ignored for /api/v1/system/lang (fr)");
    EXPECT_TRUE(r->data.is_null());
    EXPECT_EQ(rig.lan.http.count("POST", "/api/v1/system/lang"), 1u);
}

// The configured address comes first. The reported wifi_ip is a second chance, used if it is a
// different address and the clock isn't acting as an access point.
TEST(LanguageSync, LanCandidates) {
    {
        // Unreachable configured address; the clock's reported address works.
        ClockRig rig(false);
        auto in = inputs_for(rig, "ko", "http");
        in.route.clock_url = rig.lan.dead_base();
        in.wifi_ip = "127.0.0.1:" + rig.lan.port_text();
        auto r = sync_language_to_clock(rig.ctx(), in);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.ui_lang; }), "ko");
    }
    {
        // The reported address is the configured one: tried once only.
        ClockRig rig(false);
        sim::LanFault fault;
        fault.status = 500;
        fault.body = "down";
        rig.lan.http.set_fault("POST", "/api/v1/system/lang", fault);
        auto in = inputs_for(rig, "ko", "http");
        in.wifi_ip = "127.0.0.1:" + rig.lan.port_text();
        auto r = sync_language_to_clock(rig.ctx(), in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP 500: down");
        // A second try at the same address would make this 2, repeating a request already answered
        // with 500.
        EXPECT_EQ(rig.lan.http.count("POST", "/api/v1/system/lang"), 1u);
    }
    {
        // An access point's address is never used.
        ClockRig rig(false);
        auto in = inputs_for(rig, "ko", "http");
        in.route.clock_url = rig.lan.dead_base();
        in.wifi_ip = "127.0.0.1:" + rig.lan.port_text();
        // This flag is the difference from the first block, where the same two addresses led to
        // success.
        in.is_ap = true;
        EXPECT_FALSE(sync_language_to_clock(rig.ctx(), in));
        EXPECT_EQ(rig.lan.http.requests().size(), 0u);
    }
}

}  // namespace
}  // namespace vantrel::transport
