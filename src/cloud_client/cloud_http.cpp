/*
 * Holds the shared steps of a cloud call, from building the address, client and request to reading
 * the reply. A caller normalizes the base address, builds a request, adds the bearer token and
 * sends it through the client; cloud_body_text then yields the body, and cloud_reply_json turns
 * status and body into JSON or an error worded by parse_cloud_error_body. The header readers turn
 * missing or malformed values into nothing instead of an error. The functions keep no state
 * between calls.
 */
#include "cloud_client/cloud_http.hpp"

#include <charconv>

#include "platform/tls_trust.hpp"
#include "settings/defaults.hpp"
#include "cloud_client/json_fields.hpp"
#include "util/json_fields.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

// The first of the names whose member is a string or a number, as text.
std::optional<std::string> first_text(const util::Json& v, std::initializer_list<std::string_view> names) {
    // The order of the names is their precedence.
    for (auto name : names)
        if (auto t = util::json_text_field(v, name)) return t;
    return std::nullopt;
}

}  // namespace

std::string normalize_cloud_base_url(std::string_view setting) {
    std::string_view t = util::trim_unicode(setting);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    // Tested after the slashes are gone, so a setting of just "/" also gives the built-in address.
    if (t.empty()) return std::string(settings::kDefaultCloudBaseUrl);
    if (t.starts_with("http://") || t.starts_with("https://")) return std::string(t);
    return "https://" + std::string(t);
}

Result<std::shared_ptr<util::HttpClient>> cloud_http_client(std::int64_t total_timeout_ms,
                                                            std::size_t max_body_bytes,
                                                            std::optional<std::int64_t> connect_timeout_ms) {
    util::HttpClientOptions options;
    options.request_timeout_ms = total_timeout_ms;
    // With a total of 15'000 ms the connect limit is 10'000; with a total of 3'000 it is 3'000. A
    // limit given by the caller is taken as it is, without this cap.
    options.connect_timeout_ms = connect_timeout_ms.value_or(std::min<std::int64_t>(10'000, total_timeout_ms));
    options.follow_redirects = false;
    // The cloud is on the internet: the user's proxy settings apply, as for
    // any client library's defaults.
    options.use_proxy = true;
    options.max_body_bytes = max_body_bytes;
    options.ca_file = platform::tls_trust_settings().ca_file;
    auto client = util::HttpClient::create(options);
    if (!client) return make_error(kHttpClientErrorCode, "HTTP client error: " + client.error().text());
    return std::move(*client);
}

// Appends without looking for an earlier Authorization header, so call it once per request. The
// token is not trimmed here.
void cloud_bearer_auth(util::HttpRequest& request, std::string_view token) {
    request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
}

util::HttpRequest cloud_json_request(std::string method, std::string url, const util::Json& body) {
    util::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = util::dump_json(body);
    return request;
}

// Builds the text from the most telling parts the body offers: status 402 with code "no_credit"
// and message "Top up" gives "HTTP 402 [no_credit]: Top up". Without a message the code stands
// alone, and without either, or when the body is not JSON, the raw body text is used.
std::string parse_cloud_error_body(std::uint16_t status, std::string_view body) {
    const std::string head = "HTTP " + std::to_string(status);
    if (auto parsed = util::parse_json_strict(body)) {
        auto code = first_text(*parsed, {"code", "error_code", "error"});
        auto message = first_text(*parsed, {"message", "detail", "error"});
        std::string c = code ? std::string(util::trim_unicode(*code)) : std::string();
        std::string m = message ? std::string(util::trim_unicode(*message)) : std::string();
        if (!m.empty()) {
            // The code is dropped when the message already contains it. "error" is in both name
            // lists, so a body with only "error": "denied" yields it twice, and this keeps the
            // result at "HTTP 400: denied".
            if (c.empty() || c == m || m.find(c) != std::string::npos) return head + ": " + m;
            return head + " [" + c + "]: " + m;
        }
        if (!c.empty()) return head + ": " + c;
    }
    // The body comes from outside and may hold broken UTF-8, so it is repaired before it goes into
    // a message.
    std::string text = util::utf8_lossy(body);
    std::string_view trimmed = util::trim_unicode(text);
    if (trimmed.empty()) return head;
    return head + ": " + std::string(trimmed);
}

Result<util::Json> cloud_reply_json(std::uint16_t status, std::string_view body, std::string_view parse_failure) {
    // Checked before parsing, since the body of a failed reply need not be JSON and
    // parse_cloud_error_body copes with both.
    if (status < 200 || status > 299) return make_error(parse_cloud_error_body(status, body));
    auto parsed = util::parse_json_strict(body);
    if (!parsed) return make_error(std::string(parse_failure) + parsed.error().text());
    // A cloud that turns a request down in a 200 says why in its own words.
    if (auto ok = bool_field(*parsed, {"ok"}); ok && !*ok) return make_error(parse_cloud_error_body(status, body));
    return parsed;
}

std::string default_cloud_provider_name(const std::optional<std::string>& provider) {
    return provider ? *provider : std::string(kDefaultCloudProviderName);
}

std::optional<std::string> readable_header_value(const util::HttpResponse& response, std::string_view name) {
    auto value = response.header(name);
    if (!value) return std::nullopt;
    // One byte outside the rule discards the whole value; nothing is cut out or replaced.
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_credit_header_value(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    std::string_view t = util::trim_unicode(*value);
    // One optional sign, then digits only.
    const bool plus = !t.empty() && t.front() == '+';
    // std::from_chars accepts a leading "-" but no "+", so the plus is removed first.
    if (plus) t.remove_prefix(1);
    // After a plus, a minus is no longer taken as a sign: "+-5" leaves "-5" as the digits and is
    // refused. For "-7" only "7" is checked here, while t keeps its sign for the conversion.
    std::string_view digits = (!plus && !t.empty() && t.front() == '-') ? t.substr(1) : t;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Digits alone can still overflow: 9223372036854775808 is one above the largest value, so ec
    // is set and nothing is returned.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
}

std::optional<std::int64_t> read_credit_header(const util::HttpResponse& response, std::string_view name) {
    auto value = response.header(name);
    if (!value) return std::nullopt;
    return parse_credit_header_value(std::string_view(*value));
}

std::optional<std::string> read_provider_header(const util::HttpResponse& response) {
    auto value = readable_header_value(response, kProviderHeader);
    if (!value) return std::nullopt;
    std::string t(util::trim_unicode(*value));
    // Nothing instead of an empty text, because default_cloud_provider_name would keep an empty
    // name and not fall back to the default.
    if (t.empty()) return std::nullopt;
    return t;
}

Result<std::string> cloud_body_text(const util::HttpResponse& response) {
    if (response.body_error != util::HttpBodyError::none)
        return make_error("Failed reading cloud reply: " + response.body_error_text);
    return util::utf8_lossy(response.body);
}

}  // namespace vantrel::cloud_client
