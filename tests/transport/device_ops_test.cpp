// One-shot device operations against the simulated clock.
#include <gtest/gtest.h>

#include <optional>

#include "support/delivery_rig.hpp"
#include "transport/ops/audio/clock_audio.hpp"
#include "transport/ops/firmware/ota_power.hpp"

namespace vantrel::transport {
namespace {

using nlohmann::json;
using testing::ClockRig;

// Kinds are trimmed and lower-cased before matching. The unknown word "speaker" and the empty
// string both become "full" instead of being refused.
TEST(DeviceOps, AudioTestModes) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Voice ", "voice"}, {"SIGNATURE", "signature"}, {"speaker", "full"}, {"", "full"}, {"full", "full"},
        {"\xe3\x80\x80voice", "voice"},  // ideographic space trims too
    };
    for (const auto& [kind, mode] : cases) EXPECT_EQ(audio_test_mode(kind), mode) << kind;
}

// The untidy " Voice " shows that the cleaned-up mode goes into both the request and the detail
// text. Comparing the whole request list also rules out a second attempt.
TEST(DeviceOps, AudioTestOverUsb) {
    ClockRig rig;
    auto r = run_clock_audio_test(rig.ctx(), make_clock_route(rig.base(), "auto", ""), " Voice ");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB B64_MCP audio_test (voice) OK");
    EXPECT_EQ(rig.mcp_requests(), (std::vector<json>{{{"action", "audio_test"}, {"mode", "voice"}}}));
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);
}

// A USB refusal is not final in "auto", unlike one in speech delivery: the audio test goes on to
// the LAN. Mode "usb" passes on the clock's error text, or usb_audio_test_failed if there is none.
// A reply without an ok member counts as success.
TEST(DeviceOps, AudioTestRefusals) {
    struct Case {
        const char* name;
        const char* mode;
        json reply;
        const char* error;  // nullptr: success
        const char* via;
    };
    const Case cases[] = {
        {"auto falls back", "auto", {{"ok", false}, {"error", "busy"}}, nullptr, "http"},
        {"usb keeps the clock's text", "usb", {{"ok", false}, {"error", "busy"}}, "busy", nullptr},
        {"usb without a text", "usb", {{"ok", false}}, "usb_audio_test_failed", nullptr},
        {"no ok member is success", "usb", {{"started", true}}, nullptr, "usb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig;
        rig.with_model([&](sim::ClockModel& m) { m.uploads.reply_overrides = {{"audio_test", c.reply}}; });
        auto r = run_clock_audio_test(rig.ctx(), make_clock_route(rig.base(), c.mode, ""), "signature");
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, c.via);
        if (std::string(c.via) == "http") {
            EXPECT_EQ(r->detail, "HTTP /api/v1/device/audio-test (signature) OK");
            const auto reqs = rig.lan.http.requests();
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0].path, "/api/v1/device/audio-test");
            EXPECT_EQ(json::parse(reqs[0].body), (json{{"mode", "signature"}}));
        }
    }
}

// The clock's LAN face takes the request and says no in a 200 answer: a
// failure with the clock's own text, in mode "http" and after USB in "auto".
TEST(DeviceOps, AudioTestTheLanFaceTurnsDown) {
    // The body of the 200 answer decides. With ok false and no text the error is
    // device_returned_error; with no ok member the call succeeds. When both routes refuse, the
    // caller sees the LAN text, lan_busy, and the earlier usb_busy is dropped.
    struct Case {
        const char* name;
        bool with_usb;
        const char* mode;
        std::optional<json> usb_reply;  // none: the clock's own answer
        json lan_reply;
        const char* error;  // nullptr: success
    };
    const Case cases[] = {
        {"http, the clock's text", false, "http", std::nullopt, {{"ok", false}, {"error", "busy"}}, "busy"},
        {"http, no text", false, "http", std::nullopt, {{"ok", false}}, "device_returned_error"},
        {"auto after a USB refusal", true, "auto", json{{"ok", false}, {"error", "usb_busy"}},
         {{"ok", false}, {"error", "lan_busy"}}, "lan_busy"},
        {"http, accepted", false, "http", std::nullopt, {{"ok", true}}, nullptr},
        {"http, no ok member", false, "http", std::nullopt, {{"playing", true}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig(c.with_usb);
        if (c.usb_reply) rig.with_model([&](sim::ClockModel& m) { m.uploads.reply_overrides = {{"audio_test", *c.usb_reply}}; });
        // The handler holds c by reference, which works because the rows outlive the rig built on
        // each pass.
        rig.lan.http.set_handler("POST", "/api/v1/device/audio-test",
                                 [&](const sim::LanRequestRecord&, sim::ClockModel&) { return sim::peer_json(c.lan_reply); });
        auto r = run_clock_audio_test(rig.ctx(), make_clock_route(rig.base(), c.mode, ""), "full");
        // Counted ahead of the branch: a refusal in the answer must not lead to another POST.
        EXPECT_EQ(rig.lan.http.count("POST", "/api/v1/device/audio-test"), 1u);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(r->detail, "HTTP /api/v1/device/audio-test (full) OK");
        EXPECT_EQ(r->data, c.lan_reply);
    }
}

// An error status is worded differently from a refusal in a 200 answer: the body is quoted as it
// came after "HTTP 500:", even though it is JSON with an ok member. Without a connection there is
// no status, so the text names the path.
TEST(DeviceOps, AudioTestLanFailures) {
    ClockRig rig(false);
    sim::LanFault fault;
    fault.status = 500;
    fault.body = "{\"ok\":false}";
    rig.lan.http.set_fault("POST", "/api/v1/device/audio-test", fault);
    auto refused = run_clock_audio_test(rig.ctx(), make_clock_route(rig.base(), "http", ""), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "HTTP 500: {\"ok\":false}");
    auto unreachable = run_clock_audio_test(rig.ctx(), make_clock_route(rig.lan.dead_base(), "http", ""), "");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().text(), "HTTP /api/v1/device/audio-test failed");
}

// The change from "click" to "ptt" is case-sensitive: "Click" goes out unchanged, unlike audio
// test kinds, which are lower-cased first.
TEST(DeviceOps, ChimeKinds) {
    const std::pair<const char*, const char*> cases[] = {{"click", "ptt"}, {"Click", "Click"}, {"hour", "hour"}};
    for (const auto& [kind, sent] : cases) {
        // A new rig for each row keeps the expected chime count at 1.
        ClockRig rig;
        auto r = send_clock_chime(rig.ctx(), make_clock_route(rig.base(), "usb", ""), kind);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(rig.mcp_requests(), (std::vector<json>{{{"action", "chime"}, {"kind", sent}}}));
        EXPECT_EQ(rig.with_model([](sim::ClockModel& m) { return m.chimes; }), 1);
    }
}

// The arguments are a variant and then a URL. Both are trimmed, and blank ones are left out of the
// request, so a pull with neither is a bare command. The detail text keeps the variant as the
// caller gave it.
TEST(DeviceOps, OtaPull) {
    {
        ClockRig rig;
        auto r = trigger_ota_pull(rig.ctx(), make_clock_route(rig.base(), "auto", ""), "  ", "");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "usb");
        EXPECT_EQ(rig.mcp_requests(), (std::vector<json>{{{"action", "ota_pull"}}}));
        EXPECT_EQ(rig.lan.http.requests().size(), 0u);
    }
    {
        ClockRig rig(false);
        auto r = trigger_ota_pull(rig.ctx(), make_clock_route(rig.base(), "auto", ""), "  ", " ");
        ASSERT_TRUE(r) << r.error().text();
        // The two blanks of the variant follow the space after the colon, hence three spaces at
        // the end.
        EXPECT_EQ(r->detail, "已下发云端拉取指令:   ");
        const auto reqs = rig.lan.http.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path, "/api/system/ota-pull");
        // The body must be an empty object. An empty string would make json::parse throw.
        EXPECT_EQ(json::parse(reqs[0].body), json::object());
    }
    {
        // A failed USB request in mode "auto" goes on to the LAN.
        sim::SerialSwitches silent_mcp;
        // The port is there but MCP requests go unanswered, so this fallback comes from a failed
        // request and not, as in the block above, from a missing port.
        silent_mcp.unanswered = {"MCP"};
        ClockRig rig(true, silent_mcp);
        auto r = trigger_ota_pull(rig.ctx(), make_clock_route(rig.base(), "auto", ""), " orb-4 ", " http://fw/x.bin ");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(r->detail, "已下发云端拉取指令:  orb-4 ");
        EXPECT_EQ(json::parse(rig.lan.http.requests().at(0).body),
                  (json{{"url", "http://fw/x.bin"}, {"variant", "orb-4"}}));
    }
    {
        ClockRig rig(false);
        auto r = trigger_ota_pull(rig.ctx(), make_clock_route(rig.lan.dead_base(), "http", ""), "a", "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP /api/system/ota-pull failed");
    }
}

// Both halves share a rig with a working USB port, so the second shows that mode "http" uses the
// LAN regardless.
TEST(DeviceOps, VoiceClear) {
    ClockRig rig;
    auto usb = clear_clock_voice_state(rig.ctx(), make_clock_route(rig.base(), "usb", ""));
    ASSERT_TRUE(usb) << usb.error().text();
    EXPECT_EQ(usb->detail, "已确认并清除设备语音状态");
    EXPECT_EQ(rig.mcp_requests(), (std::vector<json>{{{"action", "voice_clear"}}}));

    auto lan = clear_clock_voice_state(rig.ctx(), make_clock_route(rig.base(), "http", ""));
    ASSERT_TRUE(lan) << lan.error().text();
    EXPECT_EQ(lan->via, "http");
    EXPECT_EQ(rig.lan.http.count("POST", "/api/v1/agent/voice/clear"), 1u);
}

}  // namespace
}  // namespace vantrel::transport
