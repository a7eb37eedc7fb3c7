#pragma once
// The cloud studio panel's one generic request under /api/v1/cloud/: checked
// path and method, JSON or multipart body, JSON replies passed back with the
// credit and provider headers folded in, audio replies turned into a clock
// clip.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

inline constexpr std::int64_t kStudioRequestTimeoutMs = 45'000;
// Audio replies are seconds long; this leaves room for uncompressed ones.
inline constexpr std::size_t kStudioMaxBodyBytes = 32u << 20;
// The clock clip holds at most this many samples (about 4.1 s at 16 kHz).
inline constexpr std::size_t kStudioMaxClipSamples = 65528;

struct CloudStudioRequest {
    std::string path = "/api/v1/cloud/voices";
    std::string method = "GET";
    std::optional<std::string> base_url;
    std::optional<std::string> auth_token;
    std::optional<util::Json> json_body;
    std::optional<std::string> multipart_file_b64;
    std::optional<std::string> multipart_file_name;
    std::optional<std::string> multipart_mime;
    std::optional<std::map<std::string, std::string>> multipart_fields;
};

// The command argument: an object whose members may all be missing (null
// counts as missing for the optional ones); unknown members are skipped.
// Errors name the record: "invalid type: ..., expected struct CloudStudioRequest".
Result<CloudStudioRequest> read_cloud_studio_request(const util::Json& value);

// The trimmed path when it stays inside /api/v1/cloud/ and can't be read as
// anything else: no "..", "://", "@", "%", "\", "?", "#", and no control
// character. Error: "Unsupported cloud studio API path: {}".
Result<std::string> check_studio_path(std::string_view path);
// "GET", "POST" or "DELETE" (trimmed, ASCII upper-cased); else
// "Unsupported HTTP method: {}".
Result<std::string> check_studio_method(std::string_view method);

// A Base64 upload, a data URL or bare; white space anywhere is dropped.
// Errors: "Empty base64 payload", "Invalid base64 payload: {}".
Result<std::vector<std::uint8_t>> decode_base64_payload(std::string_view text);

// The MIME type of the file part, checked (type/subtype tokens, optional
// parameters). Error: "Invalid multipart mime {}: {}".
Result<std::string> set_multipart_mime(std::string_view mime);

// Sends the request. The stored token goes only to the configured base
// address: a request naming another base_url is sent with its own auth_token
// or with none. Gives the reply value (JSON as received and completed, or
// the audio object) or the failure text.
Result<util::Json> cloud_studio_request(const CloudStudioRequest& request, std::string_view settings_base_url,
                                        std::string_view settings_token);

// The balance a studio reply reports ("credits_remaining" | "credits_balance"
// | "balance"), if any.
std::optional<std::int64_t> studio_reply_balance(const util::Json& reply);

}  // namespace vantrel::cloud_client
