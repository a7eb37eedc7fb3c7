/*
 * Builds a sample paid order as JSON and posts it to the clock. The address is resolved first, so
 * nothing is sent without one; the order is then made from the caller's texts or their defaults.
 * An error from either the address or the post goes back in place of a result.
 */
#include "recorder_notes/tillbeam_webhook.hpp"

#include "recorder_notes/device_address.hpp"
#include "state/app_state.hpp"
#include "transport/lan/clock_http.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

// Missing, empty and blank texts all count as not given. The view points into the caller's string,
// so the answer is copied into a string of its own.
std::string given_or(const std::optional<std::string>& given, std::string_view fallback) {
    const std::string_view t = given ? util::trim_unicode(*given) : std::string_view();
    return std::string(t.empty() ? fallback : t);
}

}  // namespace

util::Json tillbeam_test_order(const std::optional<std::string>& amount, const std::optional<std::string>& currency,
                               const std::optional<std::string>& label) {
    // One cleaned text serves two fields: " $5 " becomes "$5" in both amount and amount_display,
    // just as currency is also the symbol.
    const std::string a = given_or(amount, "$199.00");
    const std::string c = given_or(currency, "USD");
    return util::Json{{"amount", a},
                      {"amount_display", a},
                      {"chime", "jinglet"},
                      {"currency", c},
                      {"event", "order.paid"},
                      {"label", given_or(label, "Vantrel Test Order")},
                      {"source", "tabberly-workshop"},
                      {"symbol", c}};
}

Result<transport::ClockCommandResult> trigger_tillbeam_test_webhook(const state::AppState& state,
                                                                    const std::optional<std::string>& device_url,
                                                                    const std::optional<std::string>& amount,
                                                                    const std::optional<std::string>& currency,
                                                                    const std::optional<std::string>& label) {
    VANTREL_TRY(const std::string base, resolve_device_url(device_url, state));
    const util::Json order = tillbeam_test_order(amount, currency, label);
    VANTREL_TRY(util::Json reply, transport::lan::post_clock_json(state.clock_link, base, "/api/v1/ticker/webhook",
                                                                  order, kTillbeamWebhookTimeoutMs));
    // The detail is read back from the order, so it shows what was sent, defaults included.
    return transport::ClockCommandResult{
        .ok = true,
        .via = "http",
        .detail = "Tillbeam test webhook sent (" + order["amount"].get<std::string>() + " · " +
                  order["label"].get<std::string>() + ")",
        .data = std::move(reply)};
}

}  // namespace vantrel::recorder_notes
