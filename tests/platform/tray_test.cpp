/*
 * Checks that a tray entry changed on any thread is redrawn on the main thread alone. An entry
 * holds the value last set and the value shown; a main-thread change updates both at once, while a
 * worker's change waits in the view's queue until run_pending. Workers are joined before the
 * checks, so the queue's content is settled by then.
 */
#include "platform/tray.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake_web_view.hpp"

namespace vantrel::platform {
namespace {

// Entries start with the text "one" and, for a check entry, no mark. The cast is needed to read
// the shown values, and it holds because the fake tray creates the entry.
std::shared_ptr<FakeTrayItem> make_item(FakeWebView& view, bool check) {
    auto item = check ? view.fake_tray().create_check_item("id", "one", true, false)
                      : view.fake_tray().create_item("id", "one", true);
    EXPECT_TRUE(item);
    return std::static_pointer_cast<FakeTrayItem>(*item);
}

TEST(TrayMenuItem, OnTheMainThreadAChangeShowsAtOnce) {
    FakeWebView view;
    auto item = make_item(view, true);
    ASSERT_TRUE(item->set_text("two"));
    ASSERT_TRUE(item->set_checked(true));
    EXPECT_EQ(item->shown_text(), "two");
    EXPECT_TRUE(item->shown_checked());
}

TEST(TrayMenuItem, FromAnotherThreadTheChangeWaitsForTheMainThread) {
    FakeWebView view;
    auto item = make_item(view, true);
    std::thread([&] {
        ASSERT_TRUE(item->set_text("two"));
        ASSERT_TRUE(item->set_checked(true));
        ASSERT_TRUE(item->set_text("three"));
    }).join();
    EXPECT_EQ(item->shown_text(), "one");
    // The value last set is readable at once, even while the shown one lags behind.
    EXPECT_EQ(item->text(), "three");
    view.run_pending();
    EXPECT_EQ(item->shown_text(), "three");
    EXPECT_TRUE(item->shown_checked());
    EXPECT_EQ(item->off_main_applies(), 0);
}

// The queued update runs after the main thread's change. It must show the current value, not the
// one the worker set when queueing.
TEST(TrayMenuItem, AQueuedChangeNeverUndoesALaterOne) {
    FakeWebView view;
    auto item = make_item(view, false);
    std::thread([&] { ASSERT_TRUE(item->set_text("from a worker")); }).join();
    ASSERT_TRUE(item->set_text("from the main thread"));
    view.run_pending();
    EXPECT_EQ(item->shown_text(), "from the main thread");
}

// The watch tick sets the status line every time; the same line again must
// not wake the main thread.
TEST(TrayMenuItem, AnUnchangedValueQueuesNothing) {
    FakeWebView view;
    auto item = make_item(view, true);
    std::thread([&] {
        // Both calls repeat the starting values, so nothing may be queued.
        ASSERT_TRUE(item->set_text("one"));
        ASSERT_TRUE(item->set_checked(false));
    }).join();
    EXPECT_EQ(view.run_pending(), 0u);
    std::thread([&] {
        ASSERT_TRUE(item->set_text("two"));
        ASSERT_TRUE(item->set_text("two"));
    }).join();
    EXPECT_EQ(view.run_pending(), 1u);
    EXPECT_EQ(item->shown_text(), "two");
}

TEST(TrayMenuItem, OnlyACheckEntryHasACheckMark) {
    FakeWebView view;
    auto item = make_item(view, false);
    // A plain entry reports failure instead of ignoring the call.
    EXPECT_FALSE(item->set_checked(true));
    EXPECT_FALSE(item->is_check());
    EXPECT_TRUE(make_item(view, true)->is_check());
}

}  // namespace
}  // namespace vantrel::platform
