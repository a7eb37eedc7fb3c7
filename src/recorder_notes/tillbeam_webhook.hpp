#pragma once
// The Tillbeam edition's order ticker: one made-up paid order posted to the
// clock so the user hears the sales chime. Blocking: run on the pool.
#include <cstdint>
#include <optional>
#include <string>

#include "transport/link/clock_command_result.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

inline constexpr std::int64_t kTillbeamWebhookTimeoutMs = 3'000;

// The order: amount, currency and label trimmed, or "$199.00", "USD" and
// "Vantrel Test Order" when missing or blank.
util::Json tillbeam_test_order(const std::optional<std::string>& amount, const std::optional<std::string>& currency,
                               const std::optional<std::string>& label);

// {ok true, via "http", detail, data: the clock's reply, whatever it says}.
Result<transport::ClockCommandResult> trigger_tillbeam_test_webhook(const state::AppState& state,
                                                                    const std::optional<std::string>& device_url,
                                                                    const std::optional<std::string>& amount,
                                                                    const std::optional<std::string>& currency,
                                                                    const std::optional<std::string>& label);

}  // namespace vantrel::recorder_notes
