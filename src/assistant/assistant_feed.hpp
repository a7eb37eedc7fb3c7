#pragma once
// The operations on the assistant feed (state/assistant_feed_record.hpp): ids,
// pushes, the pending-confirmation test, the snapshot the companion page
// shows and the digest event that updates it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "state/assistant_feed_record.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

using state::AssistantFeed;
using state::AssistantFeedItem;

struct AssistantFeedSnapshot {
    bool ok = true;
    std::string active_avatar_id;
    std::string persona_name;
    std::vector<std::string> skills;
    std::string duplex_mode;
    std::string active_device_sku;
    std::uint64_t pending_confirm_count = 0;
    std::vector<AssistantFeedItem> items;  // oldest first

    bool operator==(const AssistantFeedSnapshot&) const = default;
};

namespace detail {
inline AssistantFeedItem feed_item_base() { return {}; }
}  // namespace detail

inline constexpr auto kAssistantFeedSnapshotMembers = util::record_table<AssistantFeedSnapshot>(
    "AssistantFeedSnapshot",
    util::member("ok", &AssistantFeedSnapshot::ok),
    util::member("active_avatar_id", &AssistantFeedSnapshot::active_avatar_id),
    util::member("persona_name", &AssistantFeedSnapshot::persona_name),
    util::member("skills", &AssistantFeedSnapshot::skills),
    util::member("duplex_mode", &AssistantFeedSnapshot::duplex_mode),
    util::member("active_device_sku", &AssistantFeedSnapshot::active_device_sku),
    util::member("pending_confirm_count", &AssistantFeedSnapshot::pending_confirm_count),
    util::member("items", &AssistantFeedSnapshot::items,
                 util::nested_list(state::kAssistantFeedItemMembers, &detail::feed_item_base)));

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

// "<prefix>_<now_ms>_<next assistant_seq>", e.g. "usr_1718000000000_7".
std::string feed_item_id(std::string_view prefix);

// Appends the item, dropping the oldest while the feed holds 60 or more.
void push_feed_item(AssistantFeed& feed, AssistantFeedItem item);

// Some item waits for a decision (needs_confirmation present, not resolved).
bool feed_has_open_confirmation(AssistantFeed& feed);

// The page's view: the persona without an agent, the settings' duplex mode
// and clock model, and a copy of every item.
AssistantFeedSnapshot assistant_feed_snapshot(AssistantFeed& feed, const settings::DesktopSettings& settings,
                                              const settings::CharacterStore& store);

util::OrderedJson write_assistant_feed_item(const AssistantFeedItem& item);
util::OrderedJson write_assistant_feed_snapshot(const AssistantFeedSnapshot& snapshot);

// "tabberly://assistant-digest" with {"item": ..., "snapshot": ...}. Emitted
// by the caller after the feed lock is released; callers ignore a failure.
Status emit_assistant_digest(const platform::EventSink& app, AssistantFeedItem item, AssistantFeedSnapshot snapshot);

}  // namespace vantrel::assistant
