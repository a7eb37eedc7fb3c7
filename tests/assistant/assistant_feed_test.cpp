// The assistant feed: its limit, ids, the pending count, the snapshot and
// the digest event, with the member order of each form pinned.
#include "assistant/assistant_feed.hpp"

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/events.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "support/event_log.hpp"

namespace vantrel::assistant {
namespace {

// Builds feed items from one fixed template, pushes them into an AssistantFeed and checks what
// comes back through the feed's reader, the snapshot builder and the JSON writers. Each test makes
// its own feed, so no items carry over between tests. A snapshot draws on three inputs: the feed,
// the desktop settings and the character store. The template takes just the id, the question and
// the resolved flag, which are what the limit and pending-count tests vary; the exact-text test
// relies on its other values staying as they are.
AssistantFeedItem item(std::string id, std::optional<std::string> needs = std::nullopt, bool resolved = false) {
    AssistantFeedItem i;
    i.id = std::move(id);
    i.role = "assistant";
    i.kind = "chat_reply";
    i.avatar_id = "nova";
    i.persona_name = "Nova";
    i.agent = "Claude";
    i.repo = "orb-4";
    i.what_happened = "replied";
    i.needs_confirmation = std::move(needs);
    i.text = "Done.";
    i.source = "cloud";
    i.resolved = resolved;
    i.created_at = "2026-01-02T03:04:05";
    i.timestamp_ms = 1718000000000;
    return i;
}

TEST(AssistantFeed, KeepsTheNewestSixty) {
    AssistantFeed feed;
    // Fills the feed exactly to its limit, so nothing has been dropped yet and i1 is still the
    // oldest.
    for (int n = 1; n <= 60; ++n) push_feed_item(feed, item("i" + std::to_string(n)));
    // Reads the feed anew on each call and copies the ids out of the callback, so the result can
    // be used after with() has returned.
    auto ids = [&] {
        return feed.with([](const state::AssistantFeedRecord& r) {
            std::vector<std::string> out;
            for (const auto& i : r.items) out.push_back(i.id);
            return out;
        });
    };
    EXPECT_EQ(ids().size(), 60u);
    EXPECT_EQ(ids().front(), "i1");
    // One push past the limit drops one item from the front: of 61 pushed, i1 goes and i2 to i61
    // stay.
    push_feed_item(feed, item("i61"));
    const auto after = ids();
    EXPECT_EQ(after.size(), 60u);
    EXPECT_EQ(after.front(), "i2");
    EXPECT_EQ(after.back(), "i61");
}

TEST(AssistantFeed, IdsMadeTogetherDiffer) {
    const std::string a = feed_item_id("usr");
    const std::string b = feed_item_id("usr");
    EXPECT_NE(a, b);
    // "usr_<ms>_<n>": the same prefix and form; within one millisecond only the number differs.
    for (const auto& id : {a, b}) {
        ASSERT_TRUE(id.starts_with("usr_")) << id;
        const auto rest = id.substr(4);
        const auto cut = rest.find('_');
        ASSERT_NE(cut, std::string::npos) << id;
        EXPECT_EQ(rest.substr(0, cut).find_first_not_of("0123456789"), std::string::npos) << id;
        EXPECT_EQ(rest.substr(cut + 1).find_first_not_of("0123456789"), std::string::npos) << id;
    }
    // A set drops duplicates, so 4 threads with 200 ids each leave 800 entries only if no two ids
    // are equal.
    std::set<std::string> many;
    std::vector<std::thread> threads;
    std::mutex m;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n) {
                auto id = feed_item_id("ast");
                // The id is made before the lock is taken, so the threads can overlap inside
                // feed_item_id. Locking earlier would put the calls in a queue and the test would
                // no longer show anything about concurrent use.
                std::lock_guard lock(m);
                many.insert(id);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(many.size(), 800u);
    // Guards the unit: a count of seconds since 1970 would be about a thousand times too small to
    // pass.
    EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

TEST(AssistantFeed, OnlyUnresolvedConfirmationsArePending) {
    AssistantFeed feed;
    auto store = settings::default_character_store_for_language("en");
    settings::DesktopSettings s;
    EXPECT_FALSE(feed_has_open_confirmation(feed));
    auto empty = assistant_feed_snapshot(feed, s, store);
    EXPECT_EQ(empty.pending_confirm_count, 0u);
    EXPECT_TRUE(empty.items.empty());
    // The closing brace in the searched text also pins items as the last member.
    EXPECT_NE(util::dump_json(write_assistant_feed_snapshot(empty)).find(R"("pending_confirm_count":0,"items":[]})"),
              std::string::npos);

    push_feed_item(feed, item("a", "Run tests?", true));  // answered
    push_feed_item(feed, item("b"));                     // nothing asked
    EXPECT_FALSE(feed_has_open_confirmation(feed));
    EXPECT_EQ(assistant_feed_snapshot(feed, s, store).pending_confirm_count, 0u);
    // What counts is whether the optional holds a value, not its text. So c and d give a pending
    // count of 2, while a (resolved) and b (no question) add nothing.
    push_feed_item(feed, item("c", "", false));  // present, even when empty
    push_feed_item(feed, item("d", "Deploy?", false));
    EXPECT_TRUE(feed_has_open_confirmation(feed));
    auto snap = assistant_feed_snapshot(feed, s, store);
    EXPECT_EQ(snap.pending_confirm_count, 2u);
    // The snapshot lists all four items, pending or not, with the oldest first.
    ASSERT_EQ(snap.items.size(), 4u);
    EXPECT_EQ(snap.items.front().id, "a");
}

TEST(AssistantFeed, SnapshotFollowsThePersonaAndTheSettings) {
    AssistantFeed feed;
    settings::DesktopSettings s;
    s.voice_duplex_mode = settings::VoiceDuplexMode::full_duplex;
    // The SKU comes out in normal form: blanks trimmed, lower case, a dash before the number, so "
    // ORB5 " becomes "orb-5".
    s.active_device_sku = " ORB5 ";
    auto store = settings::default_character_store_for_language("en");
    store.active_avatar_id = "duck";
    const auto snap = assistant_feed_snapshot(feed, s, store);
    EXPECT_TRUE(snap.ok);
    EXPECT_EQ(snap.active_avatar_id, "duck");
    EXPECT_EQ(snap.persona_name, settings::find_character_profile(store.profiles, "duck")->nickname);
    EXPECT_EQ(snap.duplex_mode, "full_duplex");
    EXPECT_EQ(snap.active_device_sku, "orb-5");

    // No characters at all: the default companion.
    const auto bare = assistant_feed_snapshot(feed, settings::DesktopSettings{}, settings::CharacterStore{});
    EXPECT_EQ(bare.active_avatar_id, "nova");
    EXPECT_FALSE(bare.persona_name.empty());
    EXPECT_EQ(bare.duplex_mode, "half_duplex");
}

TEST(AssistantFeed, MemberOrderOfItemSnapshotAndDigest) {
    auto i = item("ast_1718000000000_7", "Approve?", false);
    // An empty optional is written as null and not left out, and session_id, which the template
    // doesn't set, appears as "".
    i.resolution = std::nullopt;
    EXPECT_EQ(util::dump_json(write_assistant_feed_item(i)),
              R"({"id":"ast_1718000000000_7","role":"assistant","kind":"chat_reply","avatar_id":"nova",)"
              R"("persona_name":"Nova","agent":"Claude","repo":"orb-4","session_id":"","what_happened":"replied",)"
              R"("needs_confirmation":"Approve?","text":"Done.","source":"cloud","resolved":false,"resolution":null,)"
              R"("created_at":"2026-01-02T03:04:05","timestamp_ms":1718000000000})");

    // Filled by hand, so the expected text doesn't depend on the character store or the built-in
    // companions.
    AssistantFeedSnapshot snap;
    snap.active_avatar_id = "nova";
    snap.persona_name = "Nova";
    snap.skills = {"code", "chat"};
    snap.duplex_mode = "half_duplex";
    snap.active_device_sku = "orb-4";
    snap.pending_confirm_count = 1;
    const std::string snapshot_text =
        R"({"ok":true,"active_avatar_id":"nova","persona_name":"Nova","skills":["code","chat"],)"
        R"("duplex_mode":"half_duplex","active_device_sku":"orb-4","pending_confirm_count":1,"items":[]})";
    EXPECT_EQ(util::dump_json(write_assistant_feed_snapshot(snap)), snapshot_text);

    testing::EventLog log;
    // The reverse of the first item: no question but a resolution, so needs_confirmation is null
    // and resolution is text. Together the two items pin both forms of each field.
    auto resolved = item("usr_1_2", std::nullopt, true);
    resolved.role = "user";
    resolved.resolution = "approved";
    ASSERT_TRUE(emit_assistant_digest(log.sink(), resolved, snap));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, platform::kEventAssistantDigest);
    EXPECT_EQ(log.events[0].second,
              R"({"item":{"id":"usr_1_2","role":"user","kind":"chat_reply","avatar_id":"nova","persona_name":"Nova",)"
              R"("agent":"Claude","repo":"orb-4","session_id":"","what_happened":"replied","needs_confirmation":null,)"
              R"("text":"Done.","source":"cloud","resolved":true,"resolution":"approved",)"
              R"("created_at":"2026-01-02T03:04:05","timestamp_ms":1718000000000},"snapshot":)" +
                  snapshot_text + "}");
}

}  // namespace
}  // namespace vantrel::assistant
