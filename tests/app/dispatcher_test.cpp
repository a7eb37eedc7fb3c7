// The dispatcher's side of quitting: the pool refuses work, the call is told.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace vantrel::app {
namespace {

TEST(Dispatcher, AsynchronousCallsAfterTheShutdownAreRejected) {
    testing::AppFixture app;
    ASSERT_TRUE(app.call("get_character_store"));
    app.runtime.shutdown();
    auto refused = app.call("get_character_store");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), runtime::kShuttingDownText);
}

}  // namespace
}  // namespace vantrel::app
