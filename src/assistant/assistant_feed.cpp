/*
 * Keeps the assistant's bounded feed and turns it into the view and event the page receives. The
 * record is read and changed inside feed.with, so each callback works on one consistent list. A
 * snapshot holds its own copy of the items, so its JSON can be written and emitted without holding
 * the feed.
 */
#include "assistant/assistant_feed.hpp"

#include <chrono>

#include "assistant/assistant_seq.hpp"
#include "assistant/persona.hpp"
#include "platform/events.hpp"
#include "settings/language.hpp"

namespace vantrel::assistant {
namespace {

// Shared by the yes/no test and the snapshot's count, so the two cannot disagree about what is
// still open.
bool open_confirmation(const AssistantFeedItem& item) { return item.needs_confirmation && !item.resolved; }

}  // namespace

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 gives a negative count, which the unsigned cast below would
    // turn into a huge timestamp.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Two ids made in the same millisecond still differ by their sequence number.
std::string feed_item_id(std::string_view prefix) {
    return std::string(prefix) + "_" + std::to_string(now_ms()) + "_" + std::to_string(assistant_seq());
}

void push_feed_item(AssistantFeed& feed, AssistantFeedItem item) {
    // Room is made before the push, so a full feed of 60 drops its oldest item and ends at 60
    // again.
    feed.with([&](state::AssistantFeedRecord& record) {
        while (record.items.size() >= state::kAssistantFeedLimit) record.items.pop_front();
        record.items.push_back(std::move(item));
    });
}

bool feed_has_open_confirmation(AssistantFeed& feed) {
    return feed.with([](const state::AssistantFeedRecord& record) {
        for (const auto& item : record.items)
            if (open_confirmation(item)) return true;
        return false;
    });
}

AssistantFeedSnapshot assistant_feed_snapshot(AssistantFeed& feed, const settings::DesktopSettings& settings,
                                              const settings::CharacterStore& store) {
    const settings::CharacterProfile persona = persona_for_agent(store);
    AssistantFeedSnapshot snapshot;
    snapshot.active_avatar_id = persona.id;
    snapshot.persona_name = persona.nickname;
    snapshot.skills = persona.skills;
    // Counting and copying in one callback keeps pending_confirm_count in step with the items
    // returned.
    feed.with([&](const state::AssistantFeedRecord& record) {
        for (const auto& item : record.items)
            if (open_confirmation(item)) ++snapshot.pending_confirm_count;
        snapshot.items.assign(record.items.begin(), record.items.end());
    });
    snapshot.duplex_mode = std::string(settings::voice_duplex_mode_text(settings.voice_duplex_mode));
    snapshot.active_device_sku = settings::normalize_device_sku(settings.active_device_sku);
    snapshot.ok = true;
    return snapshot;
}

util::OrderedJson write_assistant_feed_item(const AssistantFeedItem& item) {
    return util::write_members<util::OrderedJson>(item, state::kAssistantFeedItemMembers);
}

util::OrderedJson write_assistant_feed_snapshot(const AssistantFeedSnapshot& snapshot) {
    return util::write_members<util::OrderedJson>(snapshot, kAssistantFeedSnapshotMembers);
}

Status emit_assistant_digest(const platform::EventSink& app, AssistantFeedItem item, AssistantFeedSnapshot snapshot) {
    util::OrderedJson payload = util::OrderedJson::object();
    payload["item"] = write_assistant_feed_item(item);
    payload["snapshot"] = write_assistant_feed_snapshot(snapshot);
    return platform::emit_json(app, platform::kEventAssistantDigest, payload);
}

}  // namespace vantrel::assistant
