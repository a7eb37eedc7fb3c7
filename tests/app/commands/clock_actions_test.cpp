// The page's direct clock actions through the command table, against the
// simulated clock on both routes: music clip preview, note card, raw MCP
// request, virtual buttons and Wi-Fi set-up.
#include <gtest/gtest.h>

#include <chrono>

#include "support/clock_command_rig.hpp"
#include "transport/ops/buttons/hil_sim.hpp"
#include "transport/ops/card/rich_card.hpp"
#include "transport/ops/wifi/wifi_provisioning.hpp"
#include "util/base64.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::ClockCommandRig;

// Issues clock commands by name against a simulated clock that has a serial port and an HTTP side,
// then checks both the answer and what arrived at the clock. A typical test builds a rig, picks a
// route, perhaps injects a fault or a refusal, makes the call and reads the recorded cards, clips,
// requests or serial lines. Those records pile up for the life of a rig, so a test that loops over
// one rig looks at the last entry or clears the requests first. A few tests call transport helpers
// directly with boundary values. Serial access is judged by whether any line reached the port at
// all.
std::vector<std::uint8_t> pattern(std::size_t n) { return testing::byte_pattern(n, 7, 3); }
using testing::unix_seconds;

// The port exists but gives no answers, which is a different case from a rig built without a port.
// In auto mode both end on HTTP, but only this one leaves serial traffic behind first.
sim::SerialSwitches silent_usb() {
    sim::SerialSwitches sw;
    sw.silent = true;
    return sw;
}

// ---- Music clip preview ----

std::vector<std::uint8_t> clip_bytes(std::size_t size, std::uint8_t step_index = 0) {
    // The pattern fills the body so that a lost, repeated or swapped byte shows up when the
    // received clip is compared with the sent one.
    auto b = pattern(size);
    // Sizes below four keep the plain pattern, so writing the four header bytes cannot run past
    // the end of the vector.
    if (size >= 4) {
        b[0] = 0x10;
        b[1] = 0x00;
        // Byte 2 is the step index that the command checks: these tests see 88 accepted and 89
        // refused.
        b[2] = step_index;
        b[3] = 0;
    }
    return b;
}

// Each refusal sits next to a value that the following test accepts: 4 bytes against 5, 16005
// against 16004, and step index 89 against 88. The three error texts tell which check stopped the
// clip: the character count, the Base64 decoding, or the decoded content.
TEST(PreviewMusicClip, RefusedClipsNeverReachTheClock) {
    struct Case {
        const char* name;
        std::string clip;
        const char* error;
    };
    // The character limit is looser than the byte limit, so both are needed. 21848 characters
    // decode to 21848 / 4 * 3 = 16386 bytes, above the 16004 that are accepted. A clip of 16005
    // bytes encodes to only 21340 characters, so it passes the character test and is caught after
    // decoding. "QU-D" fails because '-' is not in the standard Base64 alphabet. The empty string
    // decodes without error and is then refused as too short.
    const Case cases[] = {
        // 21,848 characters pass the length test, then decode to too many bytes.
        {"21848 characters", std::string(21848, 'A'), "Invalid two-second clock audio clip"},
        {"21849 characters", std::string(21849, 'A'), "Music clip exceeds two seconds"},
        {"4 bytes", util::base64_encode(clip_bytes(4)), "Invalid two-second clock audio clip"},
        {"16005 bytes", util::base64_encode(clip_bytes(16005)), "Invalid two-second clock audio clip"},
        {"step index 89", util::base64_encode(clip_bytes(40, 89)), "Invalid two-second clock audio clip"},
        {"not Base64", "QU-D", "Invalid music clip"},
        {"empty", "", "Invalid two-second clock audio clip"},
    };
    // One rig serves all the cases, so the two checks after the loop cover every refused clip at
    // once.
    ClockCommandRig rig;
    for (const auto& c : cases) {
        auto r = rig.call("preview_music_clip", {{"clip", c.clip}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
    EXPECT_TRUE(rig.usb_lines().empty());
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(PreviewMusicClip, PlaysTheClipAndAnswersNull) {
    ClockCommandRig rig;
    rig.route("http");
    // These are the shortest and the longest accepted sizes and the highest accepted step index.
    for (const auto& clip : {clip_bytes(5), clip_bytes(16004), clip_bytes(300, 88)}) {
        // The app is called directly here because the answer is compared as raw JSON text; the
        // rig's own call hands back a parsed value.
        auto r = rig.app.call("preview_music_clip", {{"clip", util::base64_encode(clip)}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, "null");
        auto got = rig.received("tts");
        ASSERT_FALSE(got.empty());
        // Earlier clips stay in the list, so the one just sent is the last entry.
        EXPECT_EQ(got.back().route, "http");
        EXPECT_EQ(got.back().bytes, std::string(clip.begin(), clip.end()));
    }
    rig.route("usb");
    const auto clip = clip_bytes(1300, 12);
    auto r = rig.app.call("preview_music_clip", {{"clip", util::base64_encode(clip)}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "null");
    auto got = rig.received("tts");
    // Three clips came over HTTP and one over USB: the record is shared by both routes. The USB
    // clip counts once, so however it was carried it has to arrive as a single whole.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back().route, "usb");
    EXPECT_EQ(got.back().bytes, std::string(clip.begin(), clip.end()));
}

// No route is chosen, and without a port the rig's default route goes to the LAN, where the fault
// answers 503. Only the start of the message is compared, which leaves the text after the status
// free to change.
TEST(PreviewMusicClip, AnUnreachableClockRejectsWithTheLinkMessage) {
    ClockCommandRig rig(/*with_usb=*/false);
    rig.lan.set_fault("POST", "/api/v1/agent/tts-adpcm", {.status = 503});
    auto r = rig.call("preview_music_clip", {{"clip", util::base64_encode(clip_bytes(5))}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("HTTP 503")) << r.error().text();
}

// ---- Note card ----

json card_args(const std::vector<std::uint8_t>& rle, const std::string& title = "claude: tests pass") {
    // The run-length bytes travel as a JSON array of numbers. Nothing in these tests decodes them,
    // so any byte pattern will do and need not match the 308 by 148 size.
    return json{{"rleBytes", rle}, {"width", 308}, {"height", 148}, {"x", 6}, {"y", 40}, {"titleFallback", title}};
}

// The route setting decides more than the first choice. "usb" stays on the cable, "http" leaves
// the cable alone even when it is plugged in, and "auto" prefers the port but moves to the LAN
// when there is none or when it fails.
TEST(PushRichCard, RouteMatrix) {
    struct Case {
        const char* name;
        bool with_usb;
        sim::SerialSwitches usb_switches;
        const char* mode;
        const char* via;
        // This separates the two ways in which auto ends on HTTP: without a port nothing is
        // written, while a silent port has been tried first.
        bool serial_touched;
        std::size_t lan_posts;
    };
    const Case cases[] = {
        {"usb", true, {}, "usb", "usb", true, 0},
        {"http with a cable", true, {}, "http", "http", false, 1},
        {"auto with a port", true, {}, "auto", "usb", true, 0},
        {"auto without a port", false, {}, "auto", "http", false, 1},
        {"auto, USB fails", true, silent_usb(), "auto", "http", true, 1},
    };
    const auto rle = pattern(1200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The serial switches are fixed when the rig is built, and the counts below must start
        // from zero, so each case gets its own rig.
        ClockCommandRig rig(c.with_usb, c.usb_switches);
        rig.route(c.mode);
        auto r = rig.call("push_rich_card", card_args(rle));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], c.via);
        EXPECT_EQ(!rig.usb_lines().empty(), c.serial_touched);
        EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/rich-card"), c.lan_posts);
        auto cards = rig.received("card");
        // Exactly one card may arrive, also in the fallback case, where an attempt over USB came
        // before the HTTP one.
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].bytes, std::string(rle.begin(), rle.end()));
        // Wrapping the pointer in a string compares the characters; two bare pointers would
        // compare addresses.
        if (std::string(c.via) == "usb") {
            EXPECT_EQ((*r)["detail"], "USB 富卡片已分片上屏 (1200 B RLE)");
        } else {
            EXPECT_EQ((*r)["detail"], "富卡片已上屏 (308x148, 1200 B RLE)");
        }
    }
}

// 1200 bytes fill two chunks exactly and must not be followed by an empty third one. With 1201
// bytes the third chunk starts at offset 1200 and carries a single byte.
TEST(PushRichCard, UsbChunksAtSixHundredBytes) {
    const std::pair<std::size_t, std::vector<std::uint64_t>> cases[] = {
        {1200, {0, 600}},
        {1201, {0, 600, 1200}},
    };
    for (const auto& [size, offsets] : cases) {
        ClockCommandRig rig;
        rig.route("usb");
        // The sequence number comes from the wall clock in seconds. Taking the time before and
        // after the call gives a range that still holds when a second ticks over in between.
        const auto before = unix_seconds();
        auto r = rig.call("push_rich_card", card_args(pattern(size)));
        ASSERT_TRUE(r) << r.error().text();
        auto cards = rig.received("card");
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].offsets, offsets) << size;
        EXPECT_EQ(cards[0].bytes.size(), size);
        const json& begin = cards[0].begin;
        EXPECT_EQ(begin["session_id"], "default");
        EXPECT_EQ(begin["width"], 308);
        EXPECT_EQ(begin["height"], 148);
        EXPECT_EQ(begin["rle_bytes"], size);
        // The caller supplies x and y, but the position is not passed on in the begin message over
        // USB.
        EXPECT_FALSE(begin.contains("x"));
        const auto seq = begin["content_seq"].get<std::uint64_t>();
        EXPECT_GE(seq, before);
        EXPECT_LE(seq, unix_seconds());
        // Begin and finish must carry the same number, so it has to be taken once per card and not
        // read again from the clock for the second message.
        EXPECT_EQ(cards[0].finish["content_seq"], seq);
    }
}

// When the clock turns down the begin message, the title goes out as an ordinary notification over
// the same cable. The answer is still a success, and its own "via" value lets the page tell a
// summary from a real card.
TEST(PushRichCard, RefusedCardBeginFallsBackToANotificationWithATitle) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"card_begin"}; });
    auto r = rig.call("push_rich_card", card_args(pattern(700), "codex: build green"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "usb-v1-fallback");
    EXPECT_EQ((*r)["detail"], "USB 已回退 B64_MCP notify 推送摘要");
    const auto requests = rig.mcp_requests();
    ASSERT_FALSE(requests.empty());
    // The last request is compared because the refused begin may come before it in the record. The
    // notification holds the title and nothing of the picture.
    EXPECT_EQ(requests.back(), (json{{"action", "notify"}, {"message", "codex: build green"}}));
    EXPECT_TRUE(rig.received("card").empty());
}

// An empty title leaves nothing to put in a notification, so the refusal counts as a failure of
// the USB route. The route setting then decides what follows.
TEST(PushRichCard, RefusedCardBeginWithoutATitle) {
    {
        ClockCommandRig rig;
        rig.route("usb");
        rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"card_begin"}; });
        auto r = rig.call("push_rich_card", card_args(pattern(700), ""));
        ASSERT_FALSE(r);
        // With the route pinned to USB the failure goes back to the caller, and the LAN is not
        // tried.
        EXPECT_EQ(r.error().text(), "USB card_begin failed");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        ClockCommandRig rig;
        // In auto mode the same refusal sends the whole card over HTTP, so the user still gets the
        // picture.
        rig.route("auto");
        rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"card_begin"}; });
        auto r = rig.call("push_rich_card", card_args(pattern(700), ""));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/rich-card"), 1u);
    }
}

// Over the LAN the body is the bare run-length data, so the session and the sequence number have
// to travel as headers.
TEST(PushRichCard, LanRequestCarriesSessionAndSequence) {
    ClockCommandRig rig;
    rig.route("http");
    const auto rle = pattern(333);
    const auto before = unix_seconds();
    auto r = rig.call("push_rich_card", card_args(rle));
    ASSERT_TRUE(r) << r.error().text();
    // The clock's own reply is handed on under "data"; its byte count of 333 matches the pattern
    // sent.
    EXPECT_EQ((*r)["data"], (json{{"ok", true}, {"bytes", 333}}));
    auto posts = rig.lan.requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/api/v1/agent/rich-card");
    EXPECT_EQ(posts[0].header("X-Session-Id"), "default");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/octet-stream");
    // A missing header reads as 0, which fails the lower bound below with a clear message instead
    // of throwing from the number parser.
    const auto seq = std::stoull(posts[0].header("X-Content-Seq").value_or("0"));
    EXPECT_GE(seq, before);
    EXPECT_LE(seq, unix_seconds());
    EXPECT_EQ(posts[0].body, std::string(rle.begin(), rle.end()));
    EXPECT_TRUE(rig.usb_lines().empty());
}

TEST(PushRichCard, Failures) {
    {
        // A pinned USB route without a port fails at once with this code and sends nothing over
        // the LAN, although the LAN would have answered.
        ClockCommandRig rig(/*with_usb=*/false);
        rig.route("usb");
        auto r = rig.call("push_rich_card", card_args(pattern(10)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        ClockCommandRig rig(/*with_usb=*/false);
        // The reply body "boom" must not turn up in the error, which names only the path.
        rig.lan.set_fault("POST", "/api/v1/agent/rich-card", {.status = 500, .body = "boom"});
        auto r = rig.call("push_rich_card", card_args(pattern(10)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP /api/v1/agent/rich-card failed");
    }
    // The sequence number is never below 1: times of -5 and 0 both give 1, while a normal time in
    // seconds passes through unchanged.
    EXPECT_EQ(transport::rich_card_content_seq(-5), 1u);
    EXPECT_EQ(transport::rich_card_content_seq(0), 1u);
    EXPECT_EQ(transport::rich_card_content_seq(1734100000), 1734100000u);
}

// ---- Raw MCP request ----

TEST(SendMcpCommand, PayloadGoesAsGivenOnEveryRoute) {
    // The payload need not be an object. A bare string and a number must reach the clock
    // unchanged, so the command may not assume members or wrap the value.
    const json payloads[] = {json{{"action", "notify"}, {"message", "hi"}}, json("just text"), json(42)};
    // The pairs are the route setting and the route that the answer must name. Auto gives "usb"
    // because this rig has a working port.
    const std::pair<const char*, const char*> routes[] = {{"usb", "usb"}, {"http", "http"}, {"auto", "usb"}};
    for (const auto& [mode, via] : routes) {
        for (const auto& payload : payloads) {
            SCOPED_TRACE(std::string(mode) + " " + payload.dump());
            ClockCommandRig rig;
            rig.route(mode);
            auto r = rig.call("send_mcp_command", {{"payload", payload}});
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ((*r)["via"], via);
            EXPECT_EQ((*r)["detail"], std::string(via) == "usb" ? "USB B64_MCP OK" : "HTTP MCP OK");
            auto requests = rig.mcp_requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0], payload);
            // Serial lines must be absent for "http" and present for the other two, so a single
            // comparison covers both directions.
            EXPECT_EQ(std::string(mode) == "http", rig.usb_lines().empty());
        }
    }
}

// The same route rules hold for raw requests: a silent port falls back to HTTP on the default
// route, and a pinned USB route does not.
TEST(SendMcpCommand, FallbackAndFailures) {
    {
        ClockCommandRig rig(true, silent_usb());
        auto r = rig.call("send_mcp_command", {{"payload", {{"action", "chime"}}}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/mcp"), 1u);
    }
    {
        ClockCommandRig rig(false);
        // The connection is dropped without any reply, so there is no status to report and the
        // error is a fixed text.
        rig.lan.set_fault("POST", "/api/v1/agent/mcp", {.close_before_reply = true});
        auto r = rig.call("send_mcp_command", {{"payload", {{"action", "chime"}}}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "HTTP MCP command failed");
    }
    {
        ClockCommandRig rig(false);
        rig.route("usb");
        auto r = rig.call("send_mcp_command", {{"payload", {{"action", "chime"}}}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(rig.lan.requests().empty());
    }
}

// ---- Virtual buttons ----

TEST(SendHilSimAction, LanTranslationTable) {
    // A json object keeps its members sorted by key, so dump() yields the byte order that the sent
    // body is compared with, whatever order is written here.
    const json confirm{{"agent", "antigravity"},      {"command", "npm test"}, {"event", "PermissionRequest"},
                       {"repo", "vantrel"},           {"risk_level", "MEDIUM"}, {"session_id", "desktop-sim"},
                       {"summary", "桌面联调模拟确认"}, {"tool", "run_command"}};
    const json critical{{"agent", "claude-code"},   {"command", "rm -rf /Volumes/prod"}, {"event", "PermissionRequest"},
                        {"repo", "vantrel-prod"},   {"risk_level", "CRITICAL"},          {"session_id", "desktop-sim-crit"},
                        {"summary", "高危拦截演练"}, {"tool", "Bash"}};
    struct Case {
        const char* action;
        const char* path;
        std::string body;  // as sent, members in byte order
    };
    // Seven names have a translation of their own. The others are wrapped as a hil_action that
    // carries the name as given, and that includes the lower-case "sim_approve" and the empty
    // name, so the match is exact and case-sensitive.
    const Case cases[] = {
        {"SIM_APPROVE", "/api/v1/agent/mcp", R"({"action":"approve"})"},
        {"SIM_REJECT", "/api/v1/agent/mcp", R"({"action":"reject"})"},
        {"SIM_CLEAR", "/api/v1/agent/mcp", R"({"action":"clear"})"},
        {"SIM_MENU_NEXT", "/api/v1/agent/mcp", R"({"action":"knob_rotate","delta":1})"},
        {"SIM_MENU_PREV", "/api/v1/agent/mcp", R"({"action":"knob_rotate","delta":-1})"},
        {"SIM_CONFIRM", "/api/v1/agent/event", confirm.dump()},
        {"SIM_CRITICAL", "/api/v1/agent/event", critical.dump()},
        {"SIM_MENU_SELECT", "/api/v1/agent/mcp", R"({"action":"hil_action","name":"SIM_MENU_SELECT"})"},
        {"sim_approve", "/api/v1/agent/mcp", R"({"action":"hil_action","name":"sim_approve"})"},
        {"", "/api/v1/agent/mcp", R"({"action":"hil_action","name":""})"},
    };
    ClockCommandRig rig;
    rig.route("http");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The rig is shared by all cases, so the record is emptied to let the check for exactly
        // one request hold in each round.
        rig.lan.clear_requests();
        auto r = rig.call("send_hil_sim_action", {{"action", c.action}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ((*r)["detail"], "HTTP " + std::string(c.action));
        EXPECT_TRUE((*r)["data"].is_object());
        auto posts = rig.lan.requests();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, c.path);
        EXPECT_EQ(posts[0].body, c.body);
    }
    EXPECT_TRUE(rig.usb_lines().empty());
}

TEST(SendHilSimAction, UsbAcknowledgements) {
    {
        sim::SerialSwitches sw;
        // This acknowledgement is not JSON, so it appears in the detail text while "data" stays
        // null. The next block gets a JSON acknowledgement, which is quoted in the detail and also
        // parsed into "data".
        sw.action_ack_text = "ok";
        ClockCommandRig rig(true, sw);
        rig.route("usb");
        auto r = rig.call("send_hil_sim_action", {{"action", "SIM_APPROVE"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, (json{{"ok", true}, {"via", "usb"}, {"detail", "USB SIM_APPROVE -> ok"}, {"data", nullptr}}));
    }
    {
        ClockCommandRig rig;
        rig.route("auto");
        auto r = rig.call("send_hil_sim_action", {{"action", "SIM_MENU_SELECT"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["detail"], R"(USB SIM_MENU_SELECT -> {"ok":true})");
        EXPECT_EQ((*r)["data"], (json{{"ok", true}}));
        const auto lines = rig.usb_lines();
        // The name travels in one framed line between "@@HIL:ACTION:" and a closing "@@". The
        // search does not depend on where the line stands among the others.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "@@HIL:ACTION:SIM_MENU_SELECT@@"), lines.end());
        EXPECT_TRUE(rig.lan.requests().empty());
    }
}

// The error names the action on a pinned USB route. On the default route neither a silent port nor
// a missing one is an error by itself; it becomes one only when the LAN fails too.
TEST(SendHilSimAction, RoutesAfterAUsbFailure) {
    {
        ClockCommandRig rig(true, silent_usb());
        rig.route("usb");
        auto r = rig.call("send_hil_sim_action", {{"action", "SIM_APPROVE"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "USB action SIM_APPROVE failed");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        ClockCommandRig rig(true, silent_usb());
        auto r = rig.call("send_hil_sim_action", {{"action", "SIM_APPROVE"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "http");
        EXPECT_EQ((*r)["detail"], "HTTP SIM_APPROVE");
    }
    {
        ClockCommandRig rig(false);
        auto r = rig.call("send_hil_sim_action", {{"action", "SIM_REJECT"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["via"], "http");
    }
    {
        ClockCommandRig rig(false);
        rig.lan.set_fault("POST", "/api/v1/agent/mcp", {.status = 500});
        auto r = rig.call("send_hil_sim_action", {{"action", "SIM_REJECT"}});
        ASSERT_FALSE(r);
        // Here the caller sees the status from the LAN, since that was the route that failed last.
        EXPECT_TRUE(r.error().text().starts_with("HTTP 500")) << r.error().text();
    }
}

// The name is placed inside a serial frame, so a line break or an "@@" within it could end the
// frame early and start another command. Names like that are refused whole, not cleaned up.
TEST(SendHilSimAction, FrameBreakingActionsAreRefusedBeforeThePortOpens) {
    // The explicit length 3 keeps the zero byte and the B behind it. Without it the string would
    // end after "A", which is a harmless name and would test nothing.
    const std::vector<std::string> actions = {"SIM_APPROVE\n@@HIL:REBOOT", "A@@B", std::string("A\0B", 3), "\x01",
                                              "x\x7f", "tab\there", "@@"};
    // The check applies on the HTTP route as well, although no serial frame is built there, so a
    // name is not accepted on one route and refused on another.
    for (const char* mode : {"usb", "auto", "http"}) {
        ClockCommandRig rig;
        rig.route(mode);
        for (const auto& action : actions) {
            auto r = rig.call("send_hil_sim_action", {{"action", action}});
            ASSERT_FALSE(r) << mode << " " << json(action).dump();
            EXPECT_EQ(r.error().text(), "Invalid HIL action: control characters and \"@@\" are not allowed");
        }
        EXPECT_TRUE(rig.usb_lines().empty()) << mode;
        EXPECT_TRUE(rig.lan.requests().empty()) << mode;
    }
}

// ---- Wi-Fi ----

TEST(WifiConfigObject, MembersAndOrder) {
    // The name and the address are trimmed and left out when blank. The password is kept exactly
    // as typed, because spaces can belong to it, and is left out only when it is empty: "   "
    // stays. The reboot flag is always written.
    struct Case {
        const char* ssid;
        const char* pass;
        const char* url;
        bool reboot;
        const char* text;
    };
    const Case cases[] = {
        {"", "", "", true, R"({"reboot":true})"},
        {"  ", "", " \t", false, R"({"reboot":false})"},
        {"  Home Net ", " p ss ", " https://ota.example/ ", false,
         R"({"ota_base_url":"https://ota.example/","reboot":false,"wifi_pass":" p ss ","wifi_ssid":"Home Net"})"},
        {"x", "   ", "", true, R"({"reboot":true,"wifi_pass":"   ","wifi_ssid":"x"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transport::clock_wifi_config_object(c.ssid, c.pass, c.url, c.reboot).dump(), c.text) << c.text;
}

// The defaults are for tests that care only about the name and the password.
json wifi_args(const std::string& ssid, const std::string& pass, const std::string& url = "", bool reboot = true) {
    return json{{"wifiSsid", ssid}, {"wifiPass", pass}, {"otaBaseUrl", url}, {"reboot", reboot}};
}

TEST(SaveClockWifiConfig, OverUsb) {
    ClockCommandRig rig;
    rig.route("auto");
    auto r = rig.call("save_clock_wifi_config", wifi_args(" Home ", " secret pass ", "", false));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "usb");
    auto requests = rig.mcp_requests();
    ASSERT_EQ(requests.size(), 1u);
    // Over USB the settings object gets an "action" member that tells the clock what to do. The
    // name has lost its outer spaces and the password has kept them.
    EXPECT_EQ(requests[0].dump(),
              R"({"action":"set_config","reboot":false,"wifi_pass":" secret pass ","wifi_ssid":"Home"})");
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(SaveClockWifiConfig, OverTheLan) {
    ClockCommandRig rig;
    rig.route("http");
    auto r = rig.call("save_clock_wifi_config", wifi_args("", "  ", "", true));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (json{{"ok", true},
                        {"via", "http"},
                        {"detail", "Wi-Fi 与 OTA Base URL 已通过 HTTP 写入并触发设备操作"},
                        {"data", {{"ok", true}}}}));
    auto posts = rig.lan.requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/api/v1/agent/config");
    // Over HTTP the path says what is wanted, so the body has no "action" member. The blank name
    // is left out, while a password of two spaces is sent.
    EXPECT_EQ(posts[0].body, R"({"reboot":true,"wifi_pass":"  "})");
    EXPECT_TRUE(rig.usb_lines().empty());

    // Older firmware only knows the short path.
    rig.lan.clear_requests();
    rig.lan.set_fault("POST", "/api/v1/agent/config", {.status = 404});
    r = rig.call("save_clock_wifi_config", wifi_args("Net", "", "", true));
    ASSERT_TRUE(r) << r.error().text();
    posts = rig.lan.requests();
    // Both attempts are recorded: the one answered with 404 comes first, and the retry on the
    // short path carries the same settings.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].path, "/api/config");
    EXPECT_EQ(posts[1].body, R"({"reboot":true,"wifi_ssid":"Net"})");
}

// The errors are fixed texts that name the operation or the path. Quoting the sent settings or the
// clock's reply would put the password on the page.
TEST(SaveClockWifiConfig, FailuresNeverShowThePassword) {
    {
        ClockCommandRig rig(true, silent_usb());
        rig.route("usb");
        auto r = rig.call("save_clock_wifi_config", wifi_args("Net", "hunter2hunter2"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "USB save_device_wifi_and_config failed");
        EXPECT_TRUE(rig.lan.requests().empty());
    }
    {
        ClockCommandRig rig(true, silent_usb());
        // The clock echoes the password in its error body on both paths, so an error built from
        // either reply would fail the comparison below.
        rig.lan.set_fault("*", "/api/v1/agent/config", {.status = 500, .body = "hunter2hunter2"});
        rig.lan.set_fault("*", "/api/config", {.status = 500, .body = "hunter2hunter2"});
        auto r = rig.call("save_clock_wifi_config", wifi_args("Net", "hunter2hunter2"));
        ASSERT_FALSE(r);
        // The first path is named even though the short path was tried after it. A status of 500
        // leads to the second attempt just as 404 does.
        EXPECT_EQ(r.error().text(), "HTTP /api/v1/agent/config failed");
        EXPECT_EQ(rig.lan.requests().size(), 2u);
    }
}

// A name has 1 to 32 bytes. A password is empty for an open network, or has 8 to 63 bytes, or is a
// key of exactly 64 hex digits. Zero bytes are refused in both.
TEST(WifiCredentials, Rules) {
    struct Case {
        const char* name;
        std::string ssid;
        std::string pass;
        bool valid;
    };
    const std::string hex64 = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";
    // Lengths count bytes, not characters: 30 letters, the two bytes of "é" and one more letter
    // make 33 bytes in 32 characters. In the password with a zero byte the literal is split, since
    // the digits after "\0" would otherwise be read as part of the octal escape. Outer spaces are
    // part of a valid name here.
    const Case cases[] = {
        {"open network", "Home", "", true},
        {"1-byte name", "H", "12345678", true},
        {"32-byte name", std::string(32, 'n'), "12345678", true},
        {"33-byte name", std::string(33, 'n'), "12345678", false},
        {"empty name", "", "12345678", false},
        {"name with a zero byte", std::string("Ho\0me", 5), "12345678", false},
        {"7-byte password", "Home", "1234567", false},
        {"8-byte password", "Home", "12345678", true},
        {"63-byte password", "Home", std::string(63, 'p'), true},
        {"64 hex digits", "Home", hex64, true},
        {"64 characters with g", "Home", hex64.substr(0, 63) + "g", false},
        {"65 hex digits", "Home", hex64 + "a", false},
        {"password with a zero byte", "Home", std::string("1234\0" "5678", 9), false},
        {"multi-byte name of 33 bytes", std::string(30, 'n') + "é" + "x", "", false},
        {"untrimmed name", " Home ", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(transport::wifi_credentials_valid(c.ssid, c.pass), c.valid) << c.name;
}

// Puts the app in the state that the cable set-up asks for: connected, reached over USB, on this
// rig's port and with the right edition. Tests then change one thing at a time.
struct ProvisionRig : ClockCommandRig {
    ProvisionRig() {
        app.state->device_state.write([&](transport::DeviceState& s) {
            s.connected = true;
            s.via = transport::DeviceVia::usb;
            s.usb_port = port;
            s.fw_variant = "parlo-clock";
            s.fw_version = "1.0.6";
        });
    }
};

// Unlike the general settings command, this one keeps the outer spaces of the name, and an empty
// password is written as an open network.
TEST(ProvisionClockWifiUsb, WritesTheSettingsAndRestarts) {
    ProvisionRig rig;
    auto r = rig.call("provision_clock_wifi_usb", {{"wifiSsid", " Home "}, {"wifiPass", ""}, {"usbPort", rig.port}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "usb");
    EXPECT_EQ((*r)["detail"], "Settings saved on the clock");
    rig.with_model([](sim::ClockModel& m) {
        EXPECT_EQ(m.wifi_ssid, " Home ");
        EXPECT_EQ(m.wifi_pass, "");
        EXPECT_EQ(m.action_log, std::vector<std::string>{"WIFI_CONFIG"});
    });
    // The restart line need not be there yet when the call returns, so the test waits for it, for
    // ten seconds at most.
    ASSERT_TRUE(rig.usb->wait_for_line("@@HIL:REBOOT@@", std::chrono::seconds(10)));
    EXPECT_TRUE(rig.lan.requests().empty());
}

// The credentials are checked before the port is used, so a refused set leaves no serial line at
// all. All four cases share one text, which does not say whether the name or the password was at
// fault.
TEST(ProvisionClockWifiUsb, RefusedBeforeTheClockIsTouched) {
    // Sixty-four times "C" is a valid key, since capital hex digits count. It is used at the end
    // to show that the same rig does accept good input.
    const std::string hex64(64, 'C');
    struct Case {
        const char* name;
        std::string ssid;
        std::string pass;
        const char* error;
    };
    const Case cases[] = {
        {"33-byte name", std::string(33, 'n'), "12345678", "Invalid Wi-Fi name or password length"},
        {"7-byte password", "Home", "1234567", "Invalid Wi-Fi name or password length"},
        {"64 characters beyond f", "Home", std::string(63, 'a') + "g", "Invalid Wi-Fi name or password length"},
        {"zero byte", std::string("Ho\0me", 5), "12345678", "Invalid Wi-Fi name or password length"},
    };
    ProvisionRig rig;
    for (const auto& c : cases) {
        auto r = rig.call("provision_clock_wifi_usb", {{"wifiSsid", c.ssid}, {"wifiPass", c.pass}, {"usbPort", rig.port}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
    EXPECT_TRUE(rig.usb_lines().empty());

    // Accepted credentials reach the clock.
    auto r = rig.call("provision_clock_wifi_usb", {{"wifiSsid", "Home"}, {"wifiPass", hex64}, {"usbPort", rig.port}});
    ASSERT_TRUE(r) << r.error().text();
    rig.with_model([&](sim::ClockModel& m) { EXPECT_EQ(m.wifi_pass, hex64); });
}

TEST(ProvisionClockWifiUsb, OnlyForTheParloClockOnThatCable) {
    struct Case {
        const char* name;
        std::function<void(transport::DeviceState&)> change;
        std::string port_suffix;
    };
    // Appending "1" gives a port name that differs from the connected one, so the command has to
    // compare the names and not just see that some port is in use.
    const Case cases[] = {
        {"reached over the LAN only", [](transport::DeviceState& s) { s.via = transport::DeviceVia::http; }, ""},
        {"another port", [](transport::DeviceState&) {}, "1"},
        {"not connected", [](transport::DeviceState& s) { s.connected = false; }, ""},
        {"another edition", [](transport::DeviceState& s) { s.fw_variant = "tabberly"; }, ""},
    };
    for (const auto& c : cases) {
        ProvisionRig rig;
        // The change is laid over the good state from the constructor, so each case breaks a
        // single condition.
        rig.app.state->device_state.write(c.change);
        auto r = rig.call("provision_clock_wifi_usb",
                          {{"wifiSsid", "Home"}, {"wifiPass", "12345678"}, {"usbPort", rig.port + c.port_suffix}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), "Connect the Parlo clock over USB and retry") << c.name;
        EXPECT_TRUE(rig.usb_lines().empty()) << c.name;
        EXPECT_TRUE(rig.lan.requests().empty()) << c.name;
    }
    ProvisionRig rig;
    // An empty port is no wildcard for the connected one; it is refused like any other mismatch.
    auto r = rig.call("provision_clock_wifi_usb", {{"wifiSsid", "Home"}, {"wifiPass", "12345678"}, {"usbPort", ""}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Connect the Parlo clock over USB and retry");
}

// The app state still says 1.0.6 while the clock itself reports 1.0.1. The refusal shows that the
// version is taken from the clock at the time of the call and not from the remembered state.
TEST(ProvisionClockWifiUsb, OldFirmwareIsRefused) {
    ProvisionRig rig;
    rig.with_model([](sim::ClockModel& m) { m.fw_version = "1.0.1"; });
    auto r = rig.call("provision_clock_wifi_usb", {{"wifiSsid", "Home"}, {"wifiPass", "12345678"}, {"usbPort", rig.port}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Update the connected Parlo clock firmware and retry");
    // The password must still be empty: the version check has to come before the credentials are
    // written.
    rig.with_model([](sim::ClockModel& m) { EXPECT_TRUE(m.wifi_pass.empty()); });
}

}  // namespace
}  // namespace vantrel::app
