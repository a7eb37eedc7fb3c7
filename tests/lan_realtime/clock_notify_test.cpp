// The clock notification of the LAN server's context, against the clock
// simulator's LAN face.
#include "lan_realtime/lan_context.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "lan_server_rig.hpp"
#include "runtime/runtime_io.hpp"
#include "sim/lan_http_sim.hpp"

namespace vantrel::lan_realtime {
namespace {

namespace asio = boost::asio;

TEST(ClockNotify, Message) {
    // The limit is 96 characters, and the cut adds no ellipsis or other marker.
    const std::string long_text(200, 'a');
    EXPECT_EQ(clock_notify_message(long_text), std::string(96, 'a'));
    // Whitespace at both ends is dropped, and each inner run, even a newline plus tab, becomes one
    // space.
    EXPECT_EQ(clock_notify_message("  first line\n\tsecond   line \r\n"), "first line second line");
    EXPECT_EQ(clock_notify_message("word"), "word");
    EXPECT_EQ(clock_notify_message("你好\u3000世界"), "你好 世界");  // ideographic space is whitespace
    // The first 会 is character 96 and stays whole, giving 98 bytes; the second is dropped.
    const std::string wide = std::string(95, 'x') + "会会";
    EXPECT_EQ(clock_notify_message(wide), std::string(95, 'x') + "会");  // characters, not bytes
}

TEST(ClockNotify, SentOnlyWhenTheClockIsConnected) {
    testing::LanServerRig rig(testing::loopback_options(), false);
    sim::LanHttpSim clock(sim::make_clock_model());
    // The address is already valid for the first call, so only the connected flag differs between
    // the two.
    rig.state->settings.write([&](settings::DesktopSettings& s) {
        s.clock_url = clock.base_url();
        s.transport_mode = "http";
    });
    const auto ctx = lan_realtime_context(rig.state, rig.runtime);
    auto notify = [&](std::string text) {
        auto task = ctx.notify_clock(std::move(text));
        // get() blocks until the coroutine ends and rethrows its exception, so the requests can be
        // checked straight afterwards.
        asio::co_spawn(runtime::runtime_io(rig.runtime), std::move(task), asio::use_future).get();
    };

    notify("Hello there.");
    EXPECT_TRUE(clock.requests().empty());

    rig.state->device_state.write([](transport::DeviceState& s) { s.connected = true; });
    std::string reply;
    for (int i = 0; i < 20; ++i) reply += "line " + std::to_string(i) + "\n";
    notify(reply);
    const auto requests = clock.requests();
    // ASSERT stops the test here, before requests[0] could index an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/agent/mcp");
    const std::string expected = clock_notify_message(reply);
    EXPECT_EQ(expected.size(), 96u);
    EXPECT_EQ(expected.substr(0, 14), "line 0 line 1 ");
    // The newlines have become spaces, so the text needs no JSON escaping and can be matched as it
    // is.
    EXPECT_NE(requests[0].body.find(R"({"action":"notify","message":")" + expected + "\"}"), std::string::npos)
        << requests[0].body;
}

}  // namespace
}  // namespace vantrel::lan_realtime
