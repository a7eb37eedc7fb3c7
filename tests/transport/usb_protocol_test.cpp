// The "@@HIL" line protocol: reply parsers on their own, and requests
// against the clock simulator.
#include <gtest/gtest.h>

#include "sim/serial_sim.hpp"
#include "transport/link/clock_command_result.hpp"
#include "transport/link/error_codes.hpp"
#include "transport/usb/line_protocol.hpp"
#include "support/usb_folder.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using util::Json;
using sim::SerialClockSim;
using sim::SerialSwitches;

// The encoded request has its keys in sorted order at each level, no spaces, and UTF-8 text kept
// as it is. The members are given out of order here so that the sorting shows.
TEST(UsbLineProtocol, McpRequestIsCompactSortedBase64) {
    Json req{{"zeta", 1}, {"action", "notify"}, {"text", "héllo"}, {"nested", {{"b", 2}, {"a", 1}}}};
    auto decoded = util::base64_decode(usb::encode_mcp_request(req));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()),
              "{\"action\":\"notify\",\"nested\":{\"a\":1,\"b\":2},\"text\":\"héllo\",\"zeta\":1}");
    // An action is wrapped in markers and ends with a newline.
    EXPECT_EQ(usb::hil_action_frame("SIM_SET_LANG:ja"), "@@HIL:ACTION:SIM_SET_LANG:ja@@\n");
}

// An acknowledgement line has three outcomes: not ours, ours with a value, and ours but malformed.
// The parser returns an optional that holds a result, so the checks unwrap two layers.
TEST(UsbLineProtocol, McpAcknowledgementLines) {
    struct Case {
        std::string line;
        std::optional<Json> value;  // none: no acknowledgement, or the error below
        std::string error = {};
    };
    // The action as sent. The first acknowledgement form echoes it, which lets the parser tell
    // this request's reply from another's.
    const std::string action = "B64_MCP:eyJ9";
    // The second form, "@@HIL:ACK=B64_MCP:", carries no echo and is accepted as it stands. Text
    // that is not JSON becomes {"ok": true, "reply": text}, even when it starts like an object, as
    // "{broken" does.
    const Case cases[] = {
        {"@@HIL_ACK:B64_MCP:eyJ9:{\"ok\":true,\"n\":1}@@", Json{{"ok", true}, {"n", 1}}},
        {"noise @@HIL_ACK:B64_MCP:eyJ9: {\"ok\":true} @@", Json{{"ok", true}}},
        {"@@HIL:ACK=B64_MCP:{\"ok\":false}@@", Json{{"ok", false}}},
        {"@@HIL_ACK:B64_MCP:eyJ9:done@@", Json{{"ok", true}, {"reply", "done"}}},
        {"@@HIL_ACK:B64_MCP:eyJ9:{broken@@", Json{{"ok", true}, {"reply", "{broken"}}},
        {"@@HIL_ACK:B64_MCP:eyJ9:{\"ok\":true}", std::nullopt},   // no closing marker
        {"@@HIL_ACK:B64_MCP:other:{}@@", std::nullopt},           // another request's ack
        {"@@HIL_ERR:busy@@", std::nullopt},
        // JSON that repeats a member is a malformed reply, never the stand-in.
        {"@@HIL_ACK:B64_MCP:eyJ9:{\"ok\":false,\"error\":\"busy\",\"error\":\"busy\"}@@", std::nullopt,
         "usb_reply_json_err: duplicate field `error`"},
        {"@@HIL:ACK=B64_MCP:{\"ok\":true,\"ok\":true}@@", std::nullopt, "usb_reply_json_err: duplicate field `ok`"},
    };
    for (const auto& c : cases) {
        auto ack = usb::parse_mcp_ack_line(c.line, action);
        if (!c.error.empty()) {
            // The optional is filled, so the line was recognised, but the result inside it is an
            // error.
            ASSERT_TRUE(ack && !*ack) << c.line;
            EXPECT_EQ(ack->error().text(), c.error) << c.line;
            // malformed_reply_text drops the code in front: from "usb_reply_json_err: duplicate
            // field `ok`" it leaves "duplicate field `ok`".
            EXPECT_EQ(usb::malformed_reply_text(ack->error()), c.error.substr(c.error.find(' ') + 1)) << c.line;
            continue;
        }
        ASSERT_EQ(ack.has_value(), c.value.has_value()) << c.line;
        // Both sides agree that there is no acknowledgement, so there is no value to compare.
        if (!ack) continue;
        ASSERT_TRUE(*ack) << c.line << ": " << ack->error().text();
        EXPECT_EQ(**ack, *c.value) << c.line;
    }

    EXPECT_EQ(usb::parse_hil_err_line("@@HIL_ERR:x@@"), "x");
    // Log text before the marker is skipped, but the spaces inside the message are kept.
    EXPECT_EQ(usb::parse_hil_err_line("log @@HIL_ERR: spaced @@"), " spaced ");
    EXPECT_EQ(usb::parse_hil_err_line("@@HIL_ERR:x"), std::nullopt);

    const std::string cfg = util::base64_encode(std::string("{\"schema\":1}"));
    EXPECT_EQ(usb::parse_config_json_line("@@CONFIG_JSON:" + cfg + "@@"), (Json{{"schema", 1}}));
    // A blank body, text that is not Base64 and a line without its closing marker all give no
    // value and no error.
    EXPECT_EQ(usb::parse_config_json_line("@@CONFIG_JSON: @@"), std::nullopt);
    EXPECT_EQ(usb::parse_config_json_line("@@CONFIG_JSON:!!!!@@"), std::nullopt);
    EXPECT_EQ(usb::parse_config_json_line("@@CONFIG_JSON:" + cfg), std::nullopt);

    EXPECT_TRUE(usb::is_configuration_reply(Json{{"device_config", {}}}));
    EXPECT_FALSE(usb::is_configuration_reply(Json{{"ok", true}}));
    // The word must be a member name; an array that merely contains "config" does not count.
    EXPECT_FALSE(usb::is_configuration_reply(Json::array({"config"})));
}

// Two failures are told apart. A line without the closing marker is malformed_hil_info, while a
// closed line whose body does not parse, empty or with a repeated member, gives hil_info_json_err
// and a reason.
TEST(UsbLineProtocol, InfoReplies) {
    auto ok = usb::parse_hil_info_reply("@@HIL_INFO:{\"fw_version\":\"1.0.2\"}@@");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)["fw_version"], "1.0.2");
    EXPECT_EQ(usb::parse_hil_info_reply("@@HIL_INFO:{}").error().text(), "malformed_hil_info");
    // A single "@" is not a closing marker, so this fails before the JSON is looked at.
    EXPECT_EQ(usb::parse_hil_info_reply("@@HIL_INFO:@").error().text(), "malformed_hil_info");
    auto empty = usb::parse_hil_info_reply("@@HIL_INFO:@@");
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(empty.error().text().starts_with("hil_info_json_err: ")) << empty.error().text();
    auto dup = usb::parse_hil_info_reply("@@HIL_INFO:{\"a\":1,\"a\":2}@@");
    ASSERT_FALSE(dup.ok());
    EXPECT_TRUE(dup.error().text().starts_with("hil_info_json_err: "));
}

// One simulator behind the first candidate link.
struct SimFixture {
    // Members are destroyed in reverse order: the link goes first, then the simulator, then the
    // folder that holds the port's name.
    testing::UsbFolder folder;
    SerialClockSim clock;
    usb::UsbLink link;
    // The simulator is already built when the body runs, so its port path exists and can be linked
    // as ttyACM0 in the private folder.
    explicit SimFixture(SerialSwitches sw = {}) : clock(sim::make_clock_model(), sw) {
        folder.link("ttyACM0", clock.port_path());
    }
};

// Runs one request as a transaction with the await_config choice open; run_usb_mcp_blocking, used
// in the other tests, does not take it.
Result<usb::UsbMcpReply> mcp(SimFixture& f, const Json& req, std::int64_t wait, bool await_config) {
    return usb::run_usb_transaction(f.link, [&] { return usb::usb_mcp_transaction(f.link, "", req, wait, await_config); });
}

// A config_get may be answered twice: first a plain acknowledgement, then the configuration. With
// await_config the first is held for a short while and returned only if nothing better arrives.
TEST(UsbLineProtocol, ConfigurationFollowingAProvisionalAcknowledgement) {
    struct Case {
        const char* name;
        int followup_delay_ms;  // negative: never sent
        bool await_config;
        bool expect_config;
    };
    // The followup comes right behind the ack: a pause of its own would race
    // the 90 ms on a busy machine.
    const Case cases[] = {
        {"a followup within 90 ms replaces the held ack", 0, true, true},
        {"silence returns the held ack", -1, true, false},
        {"without await the ack is final", 0, false, false},
    };
    for (const auto& c : cases) {
        SerialSwitches sw;
        sw.config_followup_delay_ms = c.followup_delay_ms;
        SimFixture f(sw);
        {
            // The inner block releases the lock before the request is sent, since the simulator
            // answers from this same model.
            std::lock_guard lock(f.clock.model()->mutex);
            f.clock.model()->config = Json{{"volume", 40}};
        }
        auto r = mcp(f, Json{{"action", "config_get"}}, 1400, c.await_config);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        if (c.expect_config) {
            // The configuration comes wrapped with its schema name, and no trace of the held
            // {"ok": true} remains.
            EXPECT_EQ(r->reply, (Json{{"schema", "device_config_v1"}, {"config", {{"volume", 40}}}})) << c.name;
        } else {
            EXPECT_EQ(r->reply, (Json{{"ok", true}})) << c.name;
        }
        // The port reported is the link in the private folder, not the simulator's own path behind
        // it.
        EXPECT_EQ(r->port, f.folder.root().string() + "/dev/ttyACM0");
    }
}

// Whatever the wire looks like, the parsed reply must be the same. Each variant changes only the
// simulator's switches, never the request.
TEST(UsbLineProtocol, McpRepliesInEveryWireVariant) {
    struct Case {
        const char* name;
        SerialSwitches sw;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", {}});
    SerialSwitches second;
    second.mcp_ack_second_form = true;
    cases.push_back({"second ack form", second});
    SerialSwitches noisy;
    noisy.log_noise = true;
    noisy.crlf = true;
    cases.push_back({"log noise and CR LF", noisy});
    SerialSwitches paced;
    // Simulated line speed and a 50 ms delay together still have to fit in the 900 ms wait.
    paced.pace_115200 = true;
    paced.reply_delay_ms = 50;
    cases.push_back({"slow and paced", paced});
    for (const auto& c : cases) {
        SimFixture f(c.sw);
        auto r = usb::run_usb_mcp_blocking(f.link, "", Json{{"action", "chime"}}, 900);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->reply, (Json{{"action", "chime"}, {"ok", true}})) << c.name;
        std::lock_guard lock(f.clock.model()->mutex);
        // Exactly one chime: the request was carried out and was not sent a second time.
        EXPECT_EQ(f.clock.model()->chimes, 1) << c.name;
    }
}

// Three ways to fail, each with its own simulator: refused at once, refused after an
// acknowledgement, and never answered.
TEST(UsbLineProtocol, McpRefusalAndTimeout) {
    {
        SimFixture f;
        {
            std::lock_guard lock(f.clock.model()->mutex);
            f.clock.model()->refused_actions = {"ota_pull"};
            f.clock.model()->refusal_text = "x";
        }
        auto r = usb::run_usb_mcp_blocking(f.link, "", Json{{"action", "ota_pull"}}, 900);
        ASSERT_FALSE(r.ok());
        // The clock's own text follows a fixed prefix, so "x" becomes "usb_hil_error:x".
        EXPECT_EQ(r.error().text(), "usb_hil_error:x");
    }
    {
        // A rejection ends the exchange even when an acknowledgement is held.
        SerialSwitches sw;
        // No configuration will follow, so the acknowledgement is still being held when the error
        // line arrives. This needs await_config to be true; without it the acknowledgement would
        // already be final.
        sw.config_followup_delay_ms = -1;
        sw.error_after_ack = "late";
        SimFixture f(sw);
        auto r = mcp(f, Json{{"action", "config_get"}}, 1400, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "usb_hil_error:late");
    }
    {
        // Unanswered: the text carries the whole action text, Base64 request
        // included; one carrying the Wi-Fi password only its name and size.
        SerialSwitches sw;
        sw.unanswered = {"MCP"};
        SimFixture f(sw);
        struct Case {
            Json request;
            std::string text;
        };
        const Json wifi{{"action", "set_config"}, {"wifi_ssid", "desk"}, {"wifi_pass", "s3cr3t-pass"}};
        const Case cases[] = {
            {Json{{"action", "pet_interact"}}, "usb_action_timeout:B64_MCP:eyJhY3Rpb24iOiJwZXRfaW50ZXJhY3QifQ=="},
            {Json{{"action", "set_config"}, {"token", "t"}},
             "usb_action_timeout:B64_MCP:eyJhY3Rpb24iOiJzZXRfY29uZmlnIiwidG9rZW4iOiJ0In0="},
            {wifi, "usb_action_timeout:set_config (" + std::to_string(usb::encode_mcp_request(wifi).size()) + " bytes)"},
        };
        // The three requests share one link, so each must also work after the time-out before it.
        for (const auto& c : cases) {
            auto r = usb::run_usb_mcp_blocking(f.link, "", c.request, 300);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().code(), errc::kUsbActionTimeout);
            EXPECT_EQ(r.error().text(), c.text);
        }
    }
}

TEST(UsbLineProtocol, InformationQuery) {
    struct Case {
        const char* name;
        SerialSwitches sw;
        // Only the start of the error is compared, because the JSON parser's own message follows
        // "hil_info_json_err: ".
        std::string error;  // empty: success
    };
    std::vector<Case> cases;
    cases.push_back({"answer", {}, ""});
    SerialSwitches noisy;
    noisy.log_noise = true;
    cases.push_back({"log noise", noisy, ""});
    SerialSwitches empty;
    empty.malform = sim::Malform::empty_body;
    cases.push_back({"empty body", empty, "hil_info_json_err: "});
    SerialSwitches open_end;
    open_end.malform = sim::Malform::no_closing_marker;
    cases.push_back({"no closing marker", open_end, "malformed_hil_info"});
    SerialSwitches quiet;
    quiet.unanswered = {"INFO"};
    cases.push_back({"silence", quiet, "usb_info_timeout"});
    SerialSwitches unterminated;
    // This reply ends in a time-out, unlike the one without a closing marker, which is reported as
    // malformed.
    unterminated.malform = sim::Malform::unterminated;
    cases.push_back({"unterminated", unterminated, "usb_info_timeout"});
    for (const auto& c : cases) {
        SimFixture f(c.sw);
        // The query is called directly here and not through run_usb_transaction, so the test takes
        // the link's lock itself. It is held until the end of the round, past the closing of the
        // port.
        auto held = usb::lock_usb_transaction(f.link);
        auto r = usb::request_hil_info(f.link, "");
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
            EXPECT_EQ(r->info["fw_variant"], "parlo-clock") << c.name;
            // After a good answer the port stays open.
            EXPECT_TRUE(f.link.serial_port->port.has_value()) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
        }
        // A time-out, by contrast, must leave the port closed.
        if (c.error == "usb_info_timeout") {
            EXPECT_FALSE(f.link.serial_port->port.has_value()) << c.name;
        }
        usb::close_usb_serial_port(f.link);
    }
}

// Plain actions are not Base64 requests. Their reply is kept twice: as the raw payload and, if it
// parses, as JSON.
TEST(UsbLineProtocol, PlainActions) {
    SimFixture f;
    auto r = usb::usb_hil_sim_exchange(f.link, "", "SIM_SET_LANG:ja");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->payload, "{\"ok\":true}");
    EXPECT_EQ(r->value, (Json{{"ok", true}}));
    {
        std::lock_guard lock(f.clock.model()->mutex);
        EXPECT_EQ(f.clock.model()->ui_lang, "ja");
    }
    // Builds the new switches in place and applies them to the running simulator, so the second
    // action goes unanswered on the same link.
    f.clock.set_switches([] {
        SerialSwitches sw;
        sw.unanswered = {"ACTION"};
        return sw;
    }());
    auto timeout = usb::usb_hil_sim_exchange(f.link, "", "SIM_SET_LANG:ko");
    ASSERT_FALSE(timeout.ok());
    EXPECT_EQ(timeout.error().text(), "usb_action_timeout:SIM_SET_LANG:ko");

    // Without the closing marker the payload is empty; with it, a body that does not parse just
    // leaves the value unset.
    EXPECT_EQ(usb::parse_hil_action_reply("@@HIL_ACK:A:x", "@@HIL_ACK:A:").payload, "");
    EXPECT_EQ(usb::parse_hil_action_reply("@@HIL_ACK:A:{bad@@", "@@HIL_ACK:A:").value, std::nullopt);
}

// The call succeeds with a fixed detail text and no data. The name "reboot" only fills that text;
// what is sent is the frame.
TEST(UsbLineProtocol, FrameWithIgnoredAcknowledgement) {
    SimFixture f;
    auto r = usb::usb_send_frame_await_ack(f.link, "", usb::kHilRebootFrame, "reboot");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB reboot 已执行");
    EXPECT_TRUE(r->data.is_null());
    // Waits until the simulator has seen the line before its reboot counter is read, since the
    // call's return alone does not show that.
    EXPECT_TRUE(f.clock.wait_for_line("@@HIL:REBOOT@@", std::chrono::seconds(10)));
    std::lock_guard lock(f.clock.model()->mutex);
    EXPECT_EQ(f.clock.model()->reboots, 1);
    // The port is closed after a reboot, so the next request has to open it again.
    EXPECT_FALSE(f.link.serial_port->port.has_value());
}

}  // namespace
}  // namespace vantrel::transport
