/*
 * Builds the sign-in request bodies and sends them to the cloud. A caller passes one of the bodies
 * and a path to post_cloud_auth, which returns the session token and the user from the same reply.
 * send_email_code is separate: it only asks for a code to be mailed, and that code later goes into
 * email_verify_code_body.
 */
#include "cloud_client/auth.hpp"

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }

}  // namespace

Result<CloudSignIn> post_cloud_auth(std::string_view base_url_setting, std::string_view path, const util::Json& body) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    VANTREL_TRY(auto client, cloud_http_client());
    auto response = client->send(cloud_json_request("POST", base + std::string(path), body));
    if (!response) return make_error("Vantrel Cloud request failed: " + response.error().text());
    VANTREL_TRY(const std::string text, cloud_body_text(*response));
    VANTREL_TRY(const util::Json reply, cloud_reply_json(response->status, text, "Failed parsing cloud response: "));
    // "session_token" decides when it gives a text at all, even a blank one.
    auto token = text_field(reply, {"session_token", "token"});
    if (!token || util::trim_unicode(*token).empty()) return make_error("Cloud response did not return session_token");
    // The token is tested trimmed but returned as received. The user may be absent without failing
    // the sign-in.
    return CloudSignIn{std::move(*token), parse_cloud_user(reply)};
}

util::Json email_login_body(std::string_view email, std::string_view password) {
    // Only the address is trimmed; spaces in a password may be part of it, so it is sent as typed.
    return util::Json{{"email", trimmed(email)}, {"password", std::string(password)}};
}

util::Json email_register_body(std::string_view email, std::string_view password,
                               const std::optional<std::string>& display_name) {
    util::Json body{{"email", trimmed(email)}, {"password", std::string(password)}};
    if (display_name) {
        std::string name = trimmed(*display_name);
        // A name of only spaces is left out, not sent as an empty text.
        if (!name.empty()) body["display_name"] = std::move(name);
    }
    return body;
}

util::Json email_verify_code_body(std::string_view email, std::string_view code) {
    return util::Json{{"code", trimmed(code)}, {"email", trimmed(email)}};
}

Result<std::string> send_email_code(std::string_view base_url_setting, std::string_view email) {
    const std::string base = normalize_cloud_base_url(base_url_setting);
    const std::string address = trimmed(email);
    if (address.empty()) return make_error("Please enter an email address");
    VANTREL_TRY(auto client, cloud_http_client());
    auto response =
        client->send(cloud_json_request("POST", base + std::string(kEmailSendCodePath), util::Json{{"email", address}}));
    if (!response) return make_error("Failed sending verification code: " + response.error().text());
    // An unreadable body counts as empty, so the error is still built from the status.
    if (!response->is_2xx()) return make_error(parse_cloud_error_body(response->status, cloud_body_text(*response).value_or("")));
    return "Verification code sent to " + address;
}

}  // namespace vantrel::cloud_client
