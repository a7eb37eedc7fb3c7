#pragma once
// Sign-in requests to the cloud: the shared POST that yields a session token,
// the e-mail request bodies, and the request for an e-mailed code.
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/account.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

inline constexpr std::string_view kDemoLoginPath = "/api/auth/demo-login";
inline constexpr std::string_view kEmailLoginPath = "/api/auth/email/login";
inline constexpr std::string_view kEmailRegisterPath = "/api/auth/email/register";
inline constexpr std::string_view kEmailSendCodePath = "/api/auth/email/send-code";
inline constexpr std::string_view kEmailVerifyCodePath = "/api/auth/email/verify-code";

struct CloudSignIn {
    std::string token;  // as received, never blank
    std::optional<CloudUser> user;
};

// POSTs the body as JSON to base + path without a token. Errors: "HTTP
// client error: {}", "Vantrel Cloud request failed: {}", the error-body text
// (also for a 2xx reply whose "ok" is false), "Failed parsing cloud response:
// {}", "Cloud response did not return session_token".
Result<CloudSignIn> post_cloud_auth(std::string_view base_url_setting, std::string_view path, const util::Json& body);

// Request bodies; members come out in byte order of their names.
util::Json email_login_body(std::string_view email, std::string_view password);
util::Json email_register_body(std::string_view email, std::string_view password,
                               const std::optional<std::string>& display_name);
util::Json email_verify_code_body(std::string_view email, std::string_view code);

// Asks the cloud to mail a sign-in code; the confirmation text. Errors:
// "Please enter an email address" (nothing sent), "HTTP client error: {}",
// "Failed sending verification code: {}", the error-body text.
Result<std::string> send_email_code(std::string_view base_url_setting, std::string_view email);

}  // namespace vantrel::cloud_client
