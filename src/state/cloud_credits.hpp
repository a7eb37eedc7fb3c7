#pragma once
// The cloud's credit balance, as a reply reports it. Storing it and
// announcing it are one operation, so the page's credit badge never stays
// stale behind a caller that stored and forgot to tell.
#include <cstdint>
#include <optional>

#include "platform/event_sink.hpp"

namespace vantrel::state {

struct AppState;

// Without a balance nothing happens. Otherwise the settings take it (a
// failed file write keeps it in memory; the next write carries it) and
// "tabberly://settings" goes out with the record, after the lock is released.
void store_cloud_credits_balance(AppState& state, const platform::EventSink& app, std::optional<std::int64_t> balance);

}  // namespace vantrel::state
