#pragma once
// The assistant feed: the in-memory conversation log the companion page
// shows (what the user said, the persona's answers, coding-agent digests and
// their confirmations). Never written to disk.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "util/record_table.hpp"

namespace vantrel::state {

struct AssistantFeedItem {
    std::string id;
    std::string role;
    std::string kind;
    std::string avatar_id;
    std::string persona_name;
    std::string agent;
    std::string repo;
    std::string session_id;
    std::string what_happened;
    std::optional<std::string> needs_confirmation;
    std::string text;
    std::string source;
    bool resolved = false;
    std::optional<std::string> resolution;
    std::string created_at;
    std::uint64_t timestamp_ms = 0;

    bool operator==(const AssistantFeedItem&) const = default;
};

inline constexpr auto kAssistantFeedItemMembers = util::record_table<AssistantFeedItem>(
    "AssistantFeedItem",
    util::member("id", &AssistantFeedItem::id),
    util::member("role", &AssistantFeedItem::role),
    util::member("kind", &AssistantFeedItem::kind),
    util::member("avatar_id", &AssistantFeedItem::avatar_id),
    util::member("persona_name", &AssistantFeedItem::persona_name),
    util::member("agent", &AssistantFeedItem::agent),
    util::member("repo", &AssistantFeedItem::repo),
    util::member("session_id", &AssistantFeedItem::session_id),
    util::member("what_happened", &AssistantFeedItem::what_happened),
    util::member("needs_confirmation", &AssistantFeedItem::needs_confirmation),
    util::member("text", &AssistantFeedItem::text),
    util::member("source", &AssistantFeedItem::source),
    util::member("resolved", &AssistantFeedItem::resolved),
    util::member("resolution", &AssistantFeedItem::resolution),
    util::member("created_at", &AssistantFeedItem::created_at),
    util::member("timestamp_ms", &AssistantFeedItem::timestamp_ms));

// The most items the feed keeps; a push beyond drops the oldest.
inline constexpr std::size_t kAssistantFeedLimit = 60;

// What the feed's one mutex guards. The items come first; the digest
// bookkeeping of the watch loop joins them here.
struct AssistantFeedRecord {
    std::deque<AssistantFeedItem> items;  // oldest first
    // The keys of the agent digests started, as a set and as a ring, oldest
    // first, of at most kDigestSeenKeysLimit.
    std::set<std::string> digest_keys;
    std::deque<std::string> digest_seen_keys;
};

inline constexpr std::size_t kDigestSeenKeysLimit = 96;

// Records `key` as started unless it is already among the remembered keys;
// the oldest keys go beyond the limit. Gives whether it was new.
inline bool remember_digest_key(AssistantFeedRecord& record, const std::string& key) {
    if (record.digest_keys.contains(key)) return false;
    record.digest_keys.insert(key);
    record.digest_seen_keys.push_back(key);
    while (record.digest_seen_keys.size() > kDigestSeenKeysLimit) {
        record.digest_keys.erase(record.digest_seen_keys.front());
        record.digest_seen_keys.pop_front();
    }
    return true;
}

// Locked for each single operation (a push, a test, a copy, a walk) and
// released before any wait; no other lock is taken while it is held.
class AssistantFeed {
public:
    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(record_);
    }

private:
    std::mutex mutex_;
    AssistantFeedRecord record_;
};

}  // namespace vantrel::state
