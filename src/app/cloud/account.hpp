#pragma once
// The cloud account as the application keeps it: the sign-in token, user and
// balance live in the settings; every sign-in, refresh and sign-out changes
// them by the settings' writer pattern and tells the page. The requests
// themselves are cloud_client's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/account.hpp"
#include "cloud_client/tasks.hpp"
#include "platform/event_sink.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::cloud {

// How cloud work runs blocking steps side by side: the runtime's pool, or
// one after the other without a runtime.
cloud_client::TaskSpawner pool_spawner(runtime::Runtime* runtime);

// "tabberly://cloud-account" with the snapshot.
Status emit_cloud_account(const platform::EventSink& app, const cloud_client::CloudAccountSnapshot& snapshot);

// Fetches the account and applies what it learnt (e-mail, name, balance) to
// the current settings, then emits the settings and the snapshot. A 401 of
// the user endpoint signs the user out (token and balance cleared, settings
// emitted) and fails with code kCloudCredentialsExpiredCode and the expired
// text. Changes are applied only while the stored token is still the one
// that was asked about.
Result<cloud_client::CloudAccountSnapshot> refresh_cloud_account(state::AppState& state, const platform::EventSink& app,
                                                                 std::string_view base_url_setting,
                                                                 std::string_view token,
                                                                 const cloud_client::TaskSpawner& spawn);

// Stores the token as given and the user's non-blank e-mail and name and its
// balance; saves, emits "tabberly://settings". Gives the stored base address.
std::string store_cloud_login(state::AppState& state, const platform::EventSink& app, const std::string& token,
                              const std::optional<cloud_client::CloudUser>& user);

// Signs in with the demo account; the first time also switches speech to the
// cloud. Then refreshes the account.
Result<cloud_client::CloudAccountSnapshot> demo_login(state::AppState& state, const platform::EventSink& app,
                                                      std::string_view base_url, const cloud_client::TaskSpawner& spawn);

// How long sign-out waits for the sign-in methods before it answers.
inline constexpr std::chrono::milliseconds kLogoutProvidersWait{3000};

// The account page's refresh: signed in, the account is refreshed (expired
// credentials fall back to the demo account where the cloud offers it and
// the user did not sign out); signed out, the demo sign-in where offered,
// else the signed-out snapshot (announced).
Result<cloud_client::CloudAccountSnapshot> refresh_account(state::AppState& state, const platform::EventSink& app,
                                                           runtime::Runtime* runtime);

// An explicit demo sign-in: lifts the sign-out's hold, then demo_login.
Result<cloud_client::CloudAccountSnapshot> login_demo(state::AppState& state, const platform::EventSink& app,
                                                      runtime::Runtime* runtime);

// Clears the token and the user, holds off the automatic demo sign-in and
// announces the signed-out snapshot; the sign-in methods come from the cloud
// when it answers within kLogoutProvidersWait, else from the last seen.
cloud_client::CloudAccountSnapshot logout(state::AppState& state, const platform::EventSink& app,
                                          runtime::Runtime* runtime);

}  // namespace vantrel::app::cloud
