// Sign-in by e-mail (password, registration, e-mailed code) and through the
// browser. Every sign-in ends alike: store the token, refresh the account.
#include "state/app_state.hpp"
#include "app/commands/cloud_account.hpp"
#include "cloud_client/auth.hpp"
#include "cloud_client/browser_login.hpp"
#include "cloud_client/cloud_http.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app::commands {
namespace {

namespace cc = cloud_client;

// Normalises the configured address on each call, so a changed setting takes effect at the next
// sign-in and a running one keeps the address it began with.
std::string configured_base(const state::AppState& state) {
    return cc::normalize_cloud_base_url(settings::settings_snapshot(state.settings).cloud_base_url);
}

// Stores what the cloud accepted and answers with the refreshed account;
// when the refresh fails the sign-in still stands and a snapshot built here
// answers (no account event for it).
CommandOutcome finish_sign_in(const CommandContext& ctx, const std::string& base, const std::string& token,
                              const std::optional<cc::CloudUser>& user) {
    // The token is stored before the refresh, so a cloud that cannot be reached just then still
    // leaves the user signed in. Both outcomes of the refresh answer with the same snapshot JSON,
    // the fallback being built from `base` and `user` alone.
    state::AppState& state = *ctx.state;
    state.demo_login_suppressed.store(false);
    (void)store_cloud_login(ctx.app, state, token, user);
    auto refreshed = refresh_cloud_account(ctx.app, state, base, token, pool_spawner(ctx));
    if (refreshed) return cc::cloud_account_snapshot_json(*refreshed);
    return cc::cloud_account_snapshot_json(cc::local_signed_in_snapshot(base, user));
}

// Shared by password, registration and code sign-in, which differ only in path and body. A refusal
// returns here, before the demo flag or the stored login is touched.
CommandOutcome token_sign_in(const CommandContext& ctx, std::string_view path, const util::Json& body) {
    // Read once and handed on, so the refresh asks the same server that issued the token even if
    // the setting changes during the request.
    const std::string base = configured_base(*ctx.state);
    auto signin = cc::post_cloud_auth(base, path, body);
    if (!signin) return std::move(signin).error();
    return finish_sign_in(ctx, base, signin->token, signin->user);
}

}  // namespace

CommandOutcome cloud_login_email(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string email, args.get<std::string>("email"));
    VANTREL_TRY(std::string password, args.get<std::string>("password"));
    return token_sign_in(ctx, cc::kEmailLoginPath, cc::email_login_body(email, password));
}

CommandOutcome cloud_register_email(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string email, args.get<std::string>("email"));
    VANTREL_TRY(std::string password, args.get<std::string>("password"));
    // Optional: a missing name reaches the body builder as an empty optional and does not fail the
    // command.
    VANTREL_TRY(std::optional<std::string> display_name, args.get_optional<std::string>("displayName"));
    return token_sign_in(ctx, cc::kEmailRegisterPath, cc::email_register_body(email, password, display_name));
}

// Only asks for the code; no token exists yet, so nothing is stored. cloud_verify_email_code
// completes the sign-in.
CommandOutcome cloud_send_email_code(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string email, args.get<std::string>("email"));
    VANTREL_TRY(std::string sent, cc::send_email_code(configured_base(*ctx.state), email));
    return util::dump_json(util::Json(sent));
}

CommandOutcome cloud_verify_email_code(const CommandContext& ctx, const CommandArgs& args) {
    VANTREL_TRY(std::string email, args.get<std::string>("email"));
    VANTREL_TRY(std::string code, args.get<std::string>("code"));
    return token_sign_in(ctx, cc::kEmailVerifyCodePath, cc::email_verify_code_body(email, code));
}

CommandOutcome cloud_start_browser_login(const CommandContext& ctx, const CommandArgs&) {
    // One snapshot supplies both address and language, so the two belong to the same state of the
    // settings.
    const settings::DesktopSettings current = settings::settings_snapshot(ctx.state->settings);
    const std::string base = cc::normalize_cloud_base_url(current.cloud_base_url);
    VANTREL_TRY(cc::BrowserCallback callback, cc::wait_for_browser_login(base, current.language));
    cc::CloudUser user;
    // The callback may lack e-mail or name; these become empty strings, so finish_sign_in gets a
    // user in either case.
    user.email = callback.email.value_or("");
    user.display_name = callback.name.value_or("");
    return finish_sign_in(ctx, base, callback.token, user);
}

}  // namespace vantrel::app::commands
