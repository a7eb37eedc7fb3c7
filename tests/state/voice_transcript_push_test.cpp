// The recognised text sent to the clock's preview, over each route.
#include <gtest/gtest.h>

#include "state/voice_history.hpp"
#include "support/delivery_rig.hpp"

namespace vantrel::state {
namespace {

using nlohmann::json;
using transport::make_clock_route;
using transport::testing::ClockRig;

TEST(VoiceTranscriptPush, UsbThenLan) {
    ClockRig rig;
    auto usb = push_voice_transcript_to_clock(rig.ctx(), make_clock_route(rig.base(), "usb", ""), "你好 clock");
    ASSERT_TRUE(usb) << usb.error().text();
    EXPECT_EQ(usb->via, "usb");
    EXPECT_EQ(usb->detail, "已回传识别文本至闹钟预览");
    // Exactly one request reached the USB side, and it holds just these two members.
    EXPECT_EQ(rig.mcp_requests(), (std::vector<json>{{{"action", "voice_transcript"}, {"text", "你好 clock"}}}));

    auto lan = push_voice_transcript_to_clock(rig.ctx(), make_clock_route(rig.base(), "http", ""), "hi");
    ASSERT_TRUE(lan) << lan.error().text();
    EXPECT_EQ(lan->via, "http");
    const auto reqs = rig.lan.http.requests();
    // The rig is shared by both pushes, so a count of one also shows that the USB push sent
    // nothing over HTTP.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/v1/agent/voice/transcript");
    // Comparing parsed values leaves the body's spacing and member order free.
    EXPECT_EQ(json::parse(reqs[0].body), (json{{"action", "voice_transcript"}, {"text", "hi"}}));
}

// The failure has to come back in the Result; an exception would fail the test.
TEST(VoiceTranscriptPush, UnreachableClockFails) {
    ClockRig rig(false);
    auto r = push_voice_transcript_to_clock(rig.ctx(), make_clock_route(rig.lan.dead_base(), "http", ""), "x");
    EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vantrel::state
