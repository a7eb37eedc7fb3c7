#pragma once
// Vouchers, the studio pass-through and the providers catalogue. A balance
// the cloud reports on the way is stored and announced.
#include <string>

#include "cloud_client/providers.hpp"
#include "cloud_client/studio.hpp"
#include "cloud_client/voucher.hpp"
#include "platform/event_sink.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::cloud {

// Redeems the code for the signed-in account; the new balance is stored at
// once and the rest of the account follows when the cloud answers.
Result<cloud_client::VoucherRedeem> redeem_code(state::AppState& state, const platform::EventSink& app,
                                                runtime::Runtime* runtime, const std::string& code);

// The request passed through with the account's token; gives the cloud's reply.
Result<util::Json> studio_request(state::AppState& state, const platform::EventSink& app,
                                  const cloud_client::CloudStudioRequest& request);

// The catalogue of the configured cloud.
cloud_client::CloudProviderCatalog fetch_providers(const state::AppState& state);

}  // namespace vantrel::app::cloud
