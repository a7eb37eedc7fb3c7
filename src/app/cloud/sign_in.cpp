/*
 * Every sign-in path here obtains a token and then ends in finish_sign_in, which stores the token,
 * refreshes the account and chooses the snapshot to return. The e-mail password, registration and
 * code paths share token_sign_in and differ only in the path and body they post. The browser path
 * gets its token from a callback instead. A failure before the token arrives returns the error and
 * leaves the stored login as it was.
 */
#include "app/cloud/sign_in.hpp"

#include "app/cloud/account.hpp"
#include "state/app_state.hpp"
#include "cloud_client/auth.hpp"
#include "cloud_client/browser_login.hpp"
#include "cloud_client/cloud_http.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app::cloud {
namespace {

namespace cc = cloud_client;

std::string configured_base(const state::AppState& state) {
    return cc::normalize_cloud_base_url(settings::settings_snapshot(state.settings).cloud_base_url);
}

// Call this only once the cloud has issued a token. It returns a plain snapshot, not a Result,
// because from here on nothing counts as a failed sign-in.
cc::CloudAccountSnapshot finish_sign_in(state::AppState& state, const platform::EventSink& app,
                                        runtime::Runtime* runtime, const std::string& base, const std::string& token,
                                        const std::optional<cc::CloudUser>& user) {
    state.demo_login_suppressed.store(false);
    (void)store_cloud_login(state, app, token, user);
    // The base and token are passed in directly, so the refresh does not depend on the login
    // having been stored; that outcome is ignored just above.
    auto refreshed = refresh_cloud_account(state, app, base, token, pool_spawner(runtime));
    if (refreshed) return std::move(*refreshed);
    return cc::local_signed_in_snapshot(base, user);
}

Result<cc::CloudAccountSnapshot> token_sign_in(state::AppState& state, const platform::EventSink& app,
                                               runtime::Runtime* runtime, std::string_view path,
                                               const util::Json& body) {
    // Read once and used for both the sign-in and the refresh, so the token goes back to the cloud
    // that issued it even if the configured address changes meanwhile.
    const std::string base = configured_base(state);
    VANTREL_TRY(cc::CloudSignIn signin, cc::post_cloud_auth(base, path, body));
    return finish_sign_in(state, app, runtime, base, signin.token, signin.user);
}

}  // namespace

Result<cc::CloudAccountSnapshot> login_email(state::AppState& state, const platform::EventSink& app,
                                             runtime::Runtime* runtime, const std::string& email,
                                             const std::string& password) {
    return token_sign_in(state, app, runtime, cc::kEmailLoginPath, cc::email_login_body(email, password));
}

Result<cc::CloudAccountSnapshot> register_email(state::AppState& state, const platform::EventSink& app,
                                                runtime::Runtime* runtime, const std::string& email,
                                                const std::string& password,
                                                const std::optional<std::string>& display_name) {
    return token_sign_in(state, app, runtime, cc::kEmailRegisterPath,
                         cc::email_register_body(email, password, display_name));
}

Result<std::string> send_email_code(const state::AppState& state, const std::string& email) {
    return cc::send_email_code(configured_base(state), email);
}

Result<cc::CloudAccountSnapshot> verify_email_code(state::AppState& state, const platform::EventSink& app,
                                                   runtime::Runtime* runtime, const std::string& email,
                                                   const std::string& code) {
    return token_sign_in(state, app, runtime, cc::kEmailVerifyCodePath, cc::email_verify_code_body(email, code));
}

Result<cc::CloudAccountSnapshot> browser_login(state::AppState& state, const platform::EventSink& app,
                                               runtime::Runtime* runtime) {
    // The snapshot is taken before the wait, which can last as long as the user needs; the refresh
    // afterwards still uses the address the sign-in page was opened on.
    const settings::DesktopSettings current = settings::settings_snapshot(state.settings);
    const std::string base = cc::normalize_cloud_base_url(current.cloud_base_url);
    VANTREL_TRY(cc::BrowserCallback callback, cc::wait_for_browser_login(base, current.language));
    // The callback's e-mail and name are optional; an absent one becomes an empty string, so the
    // fallback snapshot is always given a user on this path.
    cc::CloudUser user;
    user.email = callback.email.value_or("");
    user.display_name = callback.name.value_or("");
    return finish_sign_in(state, app, runtime, base, callback.token, user);
}

}  // namespace vantrel::app::cloud
