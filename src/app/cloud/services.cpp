/*
 * Voucher redemption, a studio request pass-through and the provider catalogue, each a thin step
 * over the cloud client. Every call takes one settings snapshot and reads the cloud address, and
 * the token where it needs one, from that copy, so a settings change during a request cannot pair
 * one account's token with another address.
 */
#include "app/cloud/services.hpp"

#include "app/cloud/account.hpp"
#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "cloud_client/cloud_http.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app::cloud {

namespace cc = cloud_client;

Result<cc::VoucherRedeem> redeem_code(state::AppState& state, const platform::EventSink& app, runtime::Runtime* runtime,
                                      const std::string& code) {
    const settings::DesktopSettings current = settings::settings_snapshot(state.settings);
    const std::string base = cc::normalize_cloud_base_url(current.cloud_base_url);
    // A failed redemption returns here, before the stored balance is touched.
    VANTREL_TRY(cc::VoucherRedeem redeemed, cc::redeem_voucher(base, current.cloud_api_token, code));
    state::store_cloud_credits_balance(state, app, redeemed.credits_balance);
    // The balance is in; the rest of the account picture follows when it can.
    (void)refresh_cloud_account(state, app, base, current.cloud_api_token, pool_spawner(runtime));
    // The refresh result is dropped: the code is already spent, so a failed refresh must not make
    // the redemption look failed.
    return redeemed;
}

Result<util::Json> studio_request(state::AppState& state, const platform::EventSink& app,
                                  const cc::CloudStudioRequest& request) {
    const settings::DesktopSettings current = settings::settings_snapshot(state.settings);
    VANTREL_TRY(util::Json reply, cc::cloud_studio_request(request, current.cloud_base_url, current.cloud_api_token));
    state::store_cloud_credits_balance(state, app, cc::studio_reply_balance(reply));
    return reply;
}

cc::CloudProviderCatalog fetch_providers(const state::AppState& state) {
    return cc::fetch_cloud_providers(settings::settings_snapshot(state.settings).cloud_base_url);
}

}  // namespace vantrel::app::cloud
