/*
 * Keeps the stored token, user and balance in step with the cloud. Requests are made first, and
 * their results are then written through a change function that sees the settings as they are at
 * that moment, not the snapshot the request began with. Both demo_login and the signed-in path of
 * refresh_account go through refresh_cloud_account. The flag demo_login_suppressed in the shared
 * state links the calls: logout sets it, login_demo clears it, and refresh_account reads it before
 * signing in to the demo account unasked.
 */
#include "app/cloud/account.hpp"

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "runtime/runtime.hpp"
#include "cloud_client/auth.hpp"
#include "cloud_client/cloud_http.hpp"
#include "platform/events.hpp"
#include "settings/settings_store.hpp"
#include "util/text.hpp"

namespace vantrel::app::cloud {
namespace {

namespace cc = cloud_client;
using settings::DesktopSettings;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }

// A user's non-blank e-mail and name, and its balance.
void apply_user(DesktopSettings& s, const cc::CloudUser& user) {
    // A blank value keeps what is stored: an e-mail of only spaces leaves the old address in
    // place. The balance has no such test and is overwritten even by 0.
    if (!util::trim_unicode(user.email).empty()) s.cloud_user_email = trimmed(user.email);
    if (!util::trim_unicode(user.display_name).empty()) s.cloud_user_name = trimmed(user.display_name);
    s.cloud_credits_balance = user.credits_balance;
}

// A change the cloud has already made true: kept even when the file can't be
// written, then announced.
DesktopSettings take_settings_change(state::AppState& state, const platform::EventSink& app,
                                     const std::function<void(DesktopSettings&)>& change) {
    // The returned settings already contain the change, so the same value serves the announcement
    // and the caller.
    DesktopSettings stored = settings::update_desktop_settings_best_effort(state.settings, change);
    (void)state::emit_settings_changed(app, stored);
    return stored;
}

}  // namespace

// The returned function holds the bare pointer, so the runtime has to outlive every copy of it.
cc::TaskSpawner pool_spawner(runtime::Runtime* runtime) {
    if (!runtime) return {};
    return [runtime](std::function<void()> fn) { runtime->spawn_blocking(std::move(fn)); };
}

Status emit_cloud_account(const platform::EventSink& app, const cc::CloudAccountSnapshot& snapshot) {
    // The functions below ignore a failed emit, because their caller gets the snapshot as return
    // value anyway.
    return app.emit(platform::kEventCloudAccount, cc::cloud_account_snapshot_json(snapshot));
}

Result<cc::CloudAccountSnapshot> refresh_cloud_account(state::AppState& state, const platform::EventSink& app,
                                                       std::string_view base_url_setting, std::string_view token,
                                                       const cc::TaskSpawner& spawn) {
    // Tokens are compared trimmed on both sides, so a token stored with surrounding blanks still
    // counts as the one asked about.
    const std::string asked = trimmed(token);
    auto fetched = cc::fetch_cloud_account(base_url_setting, token, spawn);
    if (!fetched) {
        // Only the unauthorized code signs out. Any other error, such as an unreachable cloud, is
        // passed on and leaves token and balance as they are.
        if (fetched.error().code() != cc::kCloudUnauthorizedCode) return std::move(fetched).error();
        // Expired: sign out locally, unless another sign-in replaced the
        // token while the cloud was asked.
        (void)take_settings_change(state, app, [&](DesktopSettings& s) {
            if (trimmed(s.cloud_api_token) != asked) return;
            // The e-mail and name stay in the settings here, whereas logout clears them too.
            s.cloud_api_token.clear();
            s.cloud_credits_balance = 0;
        });
        // The cloud's error is replaced by one fixed code, which refresh_account tests for. It is
        // returned even when another sign-in kept its token above.
        return make_error(std::string(cc::kCloudCredentialsExpiredCode), std::string(cc::kCloudCredentialsExpiredText));
    }
    cc::CloudAccountSnapshot snapshot = std::move(*fetched);
    (void)take_settings_change(state, app, [&](DesktopSettings& s) {
        // What the cloud said about one account is not written over another's.
        if (trimmed(s.cloud_api_token) != asked) return;
        // The balance in the user part wins; the separate credits are read only when the answer
        // has no user part.
        if (snapshot.user) {
            // E-mail and name as received, not trimmed.
            if (!util::trim_unicode(snapshot.user->email).empty()) s.cloud_user_email = snapshot.user->email;
            if (!util::trim_unicode(snapshot.user->display_name).empty())
                s.cloud_user_name = snapshot.user->display_name;
            s.cloud_credits_balance = snapshot.user->credits_balance;
        } else if (snapshot.credits) {
            s.cloud_credits_balance = snapshot.credits->balance;
        }
    });
    (void)emit_cloud_account(app, snapshot);
    return snapshot;
}

std::string store_cloud_login(state::AppState& state, const platform::EventSink& app, const std::string& token,
                              const std::optional<cc::CloudUser>& user) {
    DesktopSettings stored = take_settings_change(state, app, [&](DesktopSettings& s) {
        s.cloud_api_token = token;
        if (user) apply_user(s, *user);
    });
    // Taken from the settings as just written, so the caller goes on with the address that is
    // stored together with the token.
    return stored.cloud_base_url;
}

Result<cc::CloudAccountSnapshot> demo_login(state::AppState& state, const platform::EventSink& app, std::string_view base_url,
                                            const cc::TaskSpawner& spawn) {
    // A failed sign-in returns here, before any setting is touched.
    VANTREL_TRY(cc::CloudSignIn signin, cc::post_cloud_auth(base_url, cc::kDemoLoginPath, util::Json::object()));
    (void)take_settings_change(state, app, [&](DesktopSettings& s) {
        // The token has to be stored before the refresh at the end, because refresh_cloud_account
        // writes its findings only when the stored token equals the one it asked about.
        s.cloud_api_token = trimmed(signin.token);
        if (signin.user) apply_user(s, *signin.user);
        // Only the first demo sign-in switches speech to the cloud.
        if (!s.cloud_onboarding_prompted) {
            s.tts_mode = settings::TtsMode::vantrel_cloud;
            s.asr_mode = settings::AsrMode::vantrel_cloud;
            s.dismissed_cloud_voice_nudge = true;
            // Set in the same change as the modes, so a later demo sign-in skips this block and
            // leaves the speech modes the user has chosen since.
            s.cloud_onboarding_prompted = true;
        }
    });
    return refresh_cloud_account(state, app, base_url, signin.token, spawn);
}

Result<cc::CloudAccountSnapshot> refresh_account(state::AppState& state, const platform::EventSink& app,
                                                 runtime::Runtime* runtime) {
    const DesktopSettings current = settings::settings_snapshot(state.settings);
    const std::string base = cc::normalize_cloud_base_url(current.cloud_base_url);
    const std::string token = current.cloud_api_token;
    const auto spawn = pool_spawner(runtime);

    // A token of only blanks counts as signed out.
    if (!util::trim_unicode(token).empty()) {
        auto refreshed = refresh_cloud_account(state, app, base, token, spawn);
        if (refreshed) return refreshed;
        // Only expired credentials may lead to the demo account; every other failure goes back to
        // the caller unchanged.
        const bool expired = refreshed.error().code() == cc::kCloudCredentialsExpiredCode;
        // Both local conditions are tested before the cloud is asked for its sign-in methods,
        // which spares a request when the answer could not matter.
        if (expired && !state.demo_login_suppressed.load()) {
            if (cc::fetch_login_providers(base).demo_login) {
                const std::string asked = trimmed(token);
                // Not announced: the demo sign-in that follows announces its own.
                (void)settings::update_desktop_settings_best_effort(state.settings, [&](DesktopSettings& s) {
                    // A sign-in that came in meanwhile keeps its token.
                    if (!util::trim_unicode(s.cloud_api_token).empty() && trimmed(s.cloud_api_token) != asked)
                        return;
                    s.cloud_api_token.clear();
                    s.cloud_credits_balance = 0;
                });
                return demo_login(state, app, base, spawn);
            }
        }
        return refreshed;
    }

    // Fetched even while the demo sign-in is held off, because the signed-out snapshot lists the
    // methods as well.
    cc::CloudLoginProviders providers = cc::fetch_login_providers(base);
    if (providers.demo_login && !state.demo_login_suppressed.load()) return demo_login(state, app, base, spawn);
    auto snapshot = cc::signed_out_snapshot(base, std::move(providers));
    (void)emit_cloud_account(app, snapshot);
    return snapshot;
}

Result<cc::CloudAccountSnapshot> login_demo(state::AppState& state, const platform::EventSink& app,
                                            runtime::Runtime* runtime) {
    // The hold stays lifted even if the sign-in below fails, so a later refresh_account may try
    // the demo account by itself.
    state.demo_login_suppressed.store(false);
    const std::string base = cc::normalize_cloud_base_url(settings::settings_snapshot(state.settings).cloud_base_url);
    return demo_login(state, app, base, pool_spawner(runtime));
}

cc::CloudAccountSnapshot logout(state::AppState& state, const platform::EventSink& app, runtime::Runtime* runtime) {
    // Set before the token is cleared and announced. Otherwise a refresh_account running in
    // between could find no token and sign straight in to the demo account.
    state.demo_login_suppressed.store(true);
    const DesktopSettings stored = take_settings_change(state, app, [](DesktopSettings& s) {
        s.cloud_api_token.clear();
        s.cloud_user_email.clear();
        s.cloud_user_name.clear();
        s.cloud_credits_balance = 0;
    });
    // The query below takes its own copy of the address, so it does not depend on this function's
    // locals should it still be running when the limit of 3 seconds has passed.
    const std::string base = cc::normalize_cloud_base_url(stored.cloud_base_url);
    // The page must not wait on a slow cloud to sign out: the methods last
    // seen for this address stand in when the query takes too long.
    auto providers = cc::run_with_time_limit<cc::CloudLoginProviders>(
        pool_spawner(runtime), [base] { return cc::fetch_login_providers(base); }, kLogoutProvidersWait);
    if (!providers) providers = cc::cached_login_providers(base);
    // With neither an answer nor a cached one the snapshot is built from empty sign-in methods, so
    // signing out succeeds offline too.
    auto snapshot = cc::signed_out_snapshot(base, providers.value_or(cc::CloudLoginProviders{}));
    (void)emit_cloud_account(app, snapshot);
    return snapshot;
}

}  // namespace vantrel::app::cloud
