#pragma once
// The account picture of the cloud page: sign-in methods, user, clocks and
// credits; their lenient readers of the cloud's replies, their JSON writers,
// and the requests that fetch them. Nothing here stores or emits anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/tasks.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

struct CloudLoginProviders {
    bool email_password = true;
    bool email_otp = true;
    bool google_oauth = true;
    bool demo_login = false;
    std::optional<std::string> demo_email;
    bool operator==(const CloudLoginProviders&) const = default;
};

// A user exists only when `id` or `email` is not empty.
struct CloudUser {
    std::string id;
    std::string email;
    std::string display_name;
    std::int64_t credits_balance = 0;
    bool operator==(const CloudUser&) const = default;
};

struct CloudDevice {
    std::string id;
    std::string device_mac;
    std::string sku = "orb-4-smart-clock";
    std::string fw_variant;
    std::string fw_version;
    std::string nickname;
    std::string avatar_id = "nova";
    std::string system_prompt;
    std::string tts_voice = "auto";
    std::string language = "en";
    bool online = false;
    std::string last_seen_at;
    // Which member name of the cloud's record carried the value.
    std::string prompt_key = "system_prompt";
    std::string voice_key = "tts_voice";
    std::string lang_key = "language";
    bool operator==(const CloudDevice&) const = default;
};

inline constexpr std::string_view kDefaultAsrRateDesc = "Cloud ASR: Pay-per-use credits (1\u20132 credits per short clip)";
inline constexpr std::string_view kDefaultTtsRateDesc = "Cloud Neural TTS: Metered per character with live balance";

struct CloudCreditsSummary {
    std::int64_t balance = 0;
    std::string asr_rate_desc = std::string(kDefaultAsrRateDesc);
    std::string tts_rate_desc = std::string(kDefaultTtsRateDesc);
    std::optional<std::int64_t> total_earned;
    std::optional<std::int64_t> total_spent;
    util::Json raw = util::Json::object();  // the credits reply as received
    bool operator==(const CloudCreditsSummary&) const = default;
};

struct CloudAccountSnapshot {
    bool logged_in = false;
    std::string cloud_base_url;  // normalised
    CloudLoginProviders providers;
    std::optional<CloudUser> user;
    std::vector<CloudDevice> devices;
    std::optional<CloudCreditsSummary> credits;
    bool operator==(const CloudAccountSnapshot&) const = default;
};

// The user endpoint answered 401: the stored token is no longer valid. A
// typed outcome, so no other failure text can pass for it.
inline constexpr std::string_view kCloudUnauthorizedCode = "cloud_unauthorized";
inline constexpr std::string_view kCloudUnauthorizedText = "UNAUTHORIZED";
inline constexpr std::string_view kCloudCredentialsExpiredCode = "cloud_credentials_expired";
inline constexpr std::string_view kCloudCredentialsExpiredText = "云端登录凭证已过期 (401)，请重新登录";

// --- Readers (never fail; a value that is not an object has no members)

// The sign-in methods of a providers reply (the "providers" member when
// there is one, else the reply itself).
CloudLoginProviders parse_login_providers(const util::Json& reply);
// The user of a reply (its "user" member when there is one); nothing when
// neither id nor e-mail is given.
std::optional<CloudUser> parse_cloud_user(const util::Json& reply);
CloudDevice parse_cloud_device(const util::Json& element);
std::vector<CloudDevice> parse_cloud_device_list(const util::Json& reply);
CloudCreditsSummary parse_credits_summary(const util::Json& reply, std::int64_t fallback_balance);

// --- Writers (members in their fixed order)

util::OrderedJson write_cloud_device(const CloudDevice& device);
util::OrderedJson write_cloud_account_snapshot(const CloudAccountSnapshot& snapshot);
// The compact text of the command replies and the "tabberly://cloud-account" payload.
std::string cloud_account_snapshot_json(const CloudAccountSnapshot& snapshot);

// Signed out: no user, no devices, no credits.
CloudAccountSnapshot signed_out_snapshot(std::string base_url, CloudLoginProviders providers);
// What a sign-in answers when the account could not be fetched after it:
// signed in, default sign-in methods, the user of the sign-in reply.
CloudAccountSnapshot local_signed_in_snapshot(std::string base_url, std::optional<CloudUser> user);

// --- Requests

// GET /api/auth/providers without a token. Never fails: any failure gives
// the defaults. A success is remembered per base address.
CloudLoginProviders fetch_login_providers(std::string_view base_url_setting);
// The methods the last successful query for this normalised base found.
std::optional<CloudLoginProviders> cached_login_providers(std::string_view normalized_base_url);

// Sign-in methods, then (with a non-blank token) /api/auth/me,
// /api/v1/devices and /api/v1/credits/summary side by side. Errors:
// "HTTP client error: {}", "Failed fetching account info: {}", the error-body
// text of the user endpoint, "Failed parsing /api/auth/me: {}", and the code
// kCloudUnauthorizedCode (text "UNAUTHORIZED") for a 401 of the user endpoint.
Result<CloudAccountSnapshot> fetch_cloud_account(std::string_view base_url_setting, std::string_view token,
                                                 const TaskSpawner& spawn);

}  // namespace vantrel::cloud_client
