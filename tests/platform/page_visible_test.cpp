// Whether the user can see the main page: a shown window, or, headless, a
// page connected to the bridge's event socket.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/bridge_fixture.hpp"
#include "support/bridge_test_client.hpp"
#include "platform/fake_web_view.hpp"
#include "support/eventually.hpp"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

using vantrel::testing::eventually;

using vantrel::testing::BridgeEvents;
class PageVisibleBridge : public vantrel::testing::BridgeFixture {};

TEST_F(PageVisibleBridge, APageCountsAsVisibleWhileItsEventSocketIsOpen) {
    EXPECT_FALSE(bridge_->page_visible("main"));
    // Held in an optional so that reset() below can close this socket while the second one is
    // still open.
    std::optional<BridgeEvents> first(std::in_place, port(), token());
    EXPECT_TRUE(eventually([&] { return bridge_->page_visible("main"); }));
    {
        BridgeEvents second(port(), token());
        first.reset();
        // One page is still there.
        std::this_thread::sleep_for(50ms);
        // Asked once after the pause and not polled: eventually() would accept the first true,
        // which could come before the bridge had noticed the first socket close.
        EXPECT_TRUE(bridge_->page_visible("main"));
    }
    // The second socket closed with its scope, so no page is left; the bridge may notice that a
    // little later, hence the polling.
    EXPECT_TRUE(eventually([&] { return !bridge_->page_visible("main"); }));
}

TEST(WindowPageVisible, FollowsTheWindowShownOrHidden) {
    FakeWebView view;
    EXPECT_TRUE(view.page_visible("main"));
    EXPECT_FALSE(view.page_visible("other"));
    ASSERT_TRUE(view.fake_window()->hide());
    EXPECT_FALSE(view.page_visible("main"));
    ASSERT_TRUE(view.fake_window()->show());
    EXPECT_TRUE(view.page_visible("main"));

    // Without a main window, even the name that was visible by default above is not.
    FakeWebView windowless(FakeWebView::Options{.main_window = false});
    EXPECT_FALSE(windowless.page_visible("main"));
}

}  // namespace
}  // namespace vantrel::platform
