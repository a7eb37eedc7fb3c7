#pragma once
// Sign-in by e-mail (password, registration, e-mailed code) and through the
// browser. Every sign-in ends alike: the token is stored, the account
// refreshed; when the refresh fails the sign-in still stands and a snapshot
// built from what the sign-in gave is the answer (not announced).
#include <optional>
#include <string>

#include "cloud_client/account.hpp"
#include "platform/event_sink.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::cloud {

Result<cloud_client::CloudAccountSnapshot> login_email(state::AppState& state, const platform::EventSink& app,
                                                       runtime::Runtime* runtime, const std::string& email,
                                                       const std::string& password);

Result<cloud_client::CloudAccountSnapshot> register_email(state::AppState& state, const platform::EventSink& app,
                                                          runtime::Runtime* runtime, const std::string& email,
                                                          const std::string& password,
                                                          const std::optional<std::string>& display_name);

// Asks the cloud to e-mail a sign-in code; gives the cloud's message.
Result<std::string> send_email_code(const state::AppState& state, const std::string& email);

Result<cloud_client::CloudAccountSnapshot> verify_email_code(state::AppState& state, const platform::EventSink& app,
                                                             runtime::Runtime* runtime, const std::string& email,
                                                             const std::string& code);

// Opens the cloud's sign-in page in the browser and waits for its callback.
Result<cloud_client::CloudAccountSnapshot> browser_login(state::AppState& state, const platform::EventSink& app,
                                                         runtime::Runtime* runtime);

}  // namespace vantrel::app::cloud
