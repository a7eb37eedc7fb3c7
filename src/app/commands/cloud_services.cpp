// Vouchers, the studio pass-through and the providers catalogue, plus the
// registration of every cloud command.
#include "state/app_state.hpp"
#include "app/commands/cloud_account.hpp"
#include "state/events.hpp"
#include "cloud_client/cloud_http.hpp"
#include "cloud_client/providers.hpp"
#include "cloud_client/studio.hpp"
#include "cloud_client/voucher.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app::commands {

namespace cc = cloud_client;

// Redeems first and refreshes afterwards. A failed redemption returns before any balance is stored
// or the account is refreshed.
CommandOutcome cloud_redeem_code(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string code, args.get<std::string>("code"));
    state::AppState& state = *ctx.state;
    // One snapshot serves both requests, so the voucher and the refresh use the same token and
    // address even if the settings change in between.
    const settings::DesktopSettings current = settings::settings_snapshot(state.settings);
    const std::string base = cc::normalize_cloud_base_url(current.cloud_base_url);
    VANTREL_TRY(cc::VoucherRedeem redeemed, cc::redeem_voucher(base, current.cloud_api_token, code));
    // Stored before the refresh, so the new balance is kept even when the refresh fails. A reply
    // without a balance changes nothing.
    store_credits_balance(ctx.app, state, redeemed.credits_balance);
    // The balance is in; the rest of the account picture follows when it can.
    (void)refresh_cloud_account(ctx.app, state, base, current.cloud_api_token, pool_spawner(ctx));
    // The answer is the voucher's own reply whatever the refresh gave, because the code has been
    // redeemed by then and an error would suggest otherwise.
    return cc::voucher_reply_json(redeemed);
}

CommandOutcome cloud_studio_request_cmd(const CommandContext& ctx, const CommandArgs& args) {
    // A malformed req ends the command here, before the settings are read or a request is sent.
    VANTREL_TRY(cc::CloudStudioRequest req, args.get_record<cc::CloudStudioRequest>("req", cc::read_cloud_studio_request));
    state::AppState& state = *ctx.state;
    const settings::DesktopSettings current = settings::settings_snapshot(state.settings);
    // The address goes in as stored, while the voucher command normalises it first. On failure the
    // stored balance stays as it was.
    VANTREL_TRY(util::Json reply, cc::cloud_studio_request(req, current.cloud_base_url, current.cloud_api_token));
    // Any studio reply may carry a new balance, so it is picked out before the reply goes
    // unchanged to the page.
    store_credits_balance(ctx.app, state, cc::studio_reply_balance(reply));
    return util::dump_json(reply);
}

// Only the address setting is read and no token is passed, so the request does not depend on being
// signed in.
CommandOutcome fetch_cloud_providers(const CommandContext& ctx, const CommandArgs&) {
    const std::string base_setting = settings::settings_snapshot(ctx.state->settings).cloud_base_url;
    return util::dump_json(cc::write_cloud_provider_catalog(cc::fetch_cloud_providers(base_setting)));
}

// Handlers here fetch their arguments by name, so a name declared in an entry must match the one
// its handler asks for. cloud_redeem_code, for instance, declares code as text and reads "code" as
// a string.
void register_cloud_commands(CommandTable& table) {
    using K = ArgKind;
    constexpr auto async = CommandKind::asynchronous;
    table.add({"cloud_login_demo", async, {}, cloud_login_demo});
    table.add({"cloud_login_email", async, {{"email", K::text}, {"password", K::text}}, cloud_login_email});
    table.add({"cloud_logout", async, {}, cloud_logout});
    table.add({"cloud_redeem_code", async, {{"code", K::text}}, cloud_redeem_code});
    table.add({"cloud_refresh_account", async, {}, cloud_refresh_account});
    // displayName alone carries the optional flag; e-mail and password are declared as required.
    table.add({"cloud_register_email", async,
               {{"email", K::text}, {"password", K::text}, {"displayName", K::text, /*optional=*/true}},
               cloud_register_email});
    table.add({"cloud_send_email_code", async, {{"email", K::text}}, cloud_send_email_code});
    table.add({"cloud_start_browser_login", async, {}, cloud_start_browser_login});
    // Declared as a record, matching the get_record call that decodes req in the handler.
    table.add({"cloud_studio_request_cmd", async, {{"req", K::record}}, cloud_studio_request_cmd});
    table.add({"cloud_verify_email_code", async, {{"email", K::text}, {"code", K::text}}, cloud_verify_email_code});
    table.add({"fetch_cloud_providers", async, {}, fetch_cloud_providers});
}

}  // namespace vantrel::app::commands
