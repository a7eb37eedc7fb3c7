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

#include "app/dispatcher.hpp"
#include "cloud_client/account.hpp"
#include "cloud_client/tasks.hpp"
#include "platform/event_sink.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::commands {

// How a cloud command runs blocking work side by side: the runtime's pool.
cloud_client::TaskSpawner pool_spawner(const CommandContext& ctx);

// Stores and announces a balance the cloud reported; nothing when it
// reported none.
void store_credits_balance(const platform::EventSink& app, state::AppState& state, std::optional<std::int64_t> balance);

// "tabberly://cloud-account" with the snapshot.
Status emit_cloud_account(const platform::EventSink& app, const cloud_client::CloudAccountSnapshot& snapshot);

// Fetches the account and applies what it learnt (e-mail, name, balance) to
// the current settings, then emits the settings and the snapshot. A 401 of
// the user endpoint signs the user out (token and balance cleared, settings
// emitted) and fails with code kCloudCredentialsExpiredCode and the expired
// text. Changes are applied only while the stored token is still the one
// that was asked about.
Result<cloud_client::CloudAccountSnapshot> refresh_cloud_account(const platform::EventSink& app, state::AppState& state,
                                                                 std::string_view base_url_setting,
                                                                 std::string_view token,
                                                                 const cloud_client::TaskSpawner& spawn);

// Stores the token as given and the user's non-blank e-mail and name and its
// balance; saves, emits "tabberly://settings". Gives the stored base address.
std::string store_cloud_login(const platform::EventSink& app, state::AppState& state, const std::string& token,
                              const std::optional<cloud_client::CloudUser>& user);

// Signs in with the demo account; the first time also switches speech to the
// cloud. Then refreshes the account.
Result<cloud_client::CloudAccountSnapshot> demo_login(const platform::EventSink& app, state::AppState& state,
                                                      std::string_view base_url, const cloud_client::TaskSpawner& spawn);

// How long sign-out waits for the sign-in methods before it answers.
inline constexpr std::chrono::milliseconds kLogoutProvidersWait{3000};

CommandOutcome cloud_refresh_account(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_login_demo(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_logout(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_login_email(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_register_email(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_send_email_code(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_verify_email_code(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_start_browser_login(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_redeem_code(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_studio_request_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome fetch_cloud_providers(const CommandContext& ctx, const CommandArgs& args);

void register_cloud_commands(CommandTable& table);

}  // namespace vantrel::app::commands
