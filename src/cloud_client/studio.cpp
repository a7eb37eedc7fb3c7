/*
 * Carries one studio request from JSON argument to JSON reply. read_cloud_studio_request fills the
 * record and checks types alone; cloud_studio_request then checks path, method and upload, picks
 * the address and token, and sends. The reply splits by content type: audio is converted and cut
 * into a clip by audio_reply, anything else is parsed as JSON and completed from the response
 * headers. Failures travel as Result errors, and the functions share no mutable state.
 */
#include "cloud_client/studio.hpp"

#include <algorithm>

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "media/cloud_audio.hpp"
#include "media/clock_clip.hpp"
#include "media/wav.hpp"
#include "util/base64.hpp"
#include "util/multipart.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

namespace codec = media;

// Ends up in the error text for an argument that is not an object, so changing it changes what
// callers see.
constexpr std::string_view kStudioRecord = "struct CloudStudioRequest";

// The characters HTTP allows in a token. Separators such as "/", ";", "=", quotes and blanks are
// outside the set, which is what lets valid_mime split on them.
bool is_tchar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Empty text is not a token, so "audio/" and "/wav" both fail in valid_mime. The cast keeps bytes
// from 0x80 up from turning negative where char is signed.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); }); }

bool is_quoted_string(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    // Walks the characters between the outer quotes; the bound i + 1 < size leaves out the closing
    // one.
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            // Steps over the escaped character. If that is the last quote, the string has no real
            // end: for the four characters "a\" the backslash is at 2, i becomes 3, and 3 + 1 >= 4
            // refuses it.
            if (++i + 1 >= s.size()) return false;
            continue;
        }
        if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Checks type/subtype first, then one parameter per round, with semi on the ";" in front of it.
// Blanks are trimmed around a parameter but not around the type, so " audio/wav" is refused.
bool valid_mime(std::string_view mime) {
    auto semi = mime.find(';');
    std::string_view essence = mime.substr(0, semi);
    auto slash = essence.find('/');
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
        return false;
    while (semi != std::string_view::npos) {
        std::string_view rest = mime.substr(semi + 1);
        // Parameters are split at ";" outside quotes.
        std::size_t end = 0;
        bool quoted = false;
        // An escaped character inside quotes is skipped so that \" does not end the quoting. A
        // backslash at the very end can push end one past the size; substr clamps that, and the
        // test at the bottom of the loop treats it as finished.
        for (; end < rest.size(); ++end) {
            if (rest[end] == '"') quoted = !quoted;
            else if (rest[end] == '\\' && quoted) ++end;
            else if (rest[end] == ';' && !quoted) break;
        }
        std::string_view param = rest.substr(0, end);
        while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
        while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
        // A parameter needs a "=", so an empty one fails too: "audio/wav;" is not accepted.
        auto eq = param.find('=');
        if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
        std::string_view value = param.substr(eq + 1);
        if (!is_token(value) && !is_quoted_string(value)) return false;
        // Moves on to the next separator, counted from the start of mime. In audio/wav; a="x;y";
        // b=1 the first ";" is at 9 and end stops at 8, past the quoted one, so semi becomes 9 + 1
        // + 8 = 18.
        semi = end < rest.size() ? semi + 1 + end : std::string_view::npos;
    }
    return true;
}

// Missing and null both leave out untouched, so the optional stays empty.
Status read_optional_text(const util::Json& obj, std::string_view name, std::optional<std::string>& out) {
    const util::Json* m = member(obj, name);
    if (!m || m->is_null()) return {};
    auto r = util::read_json_string(*m);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
}

// A missing member keeps the default already in out. Null is not skipped here, unlike in
// read_optional_text, but handed to read_json_string like any other value.
Status read_text(const util::Json& obj, std::string_view name, std::string& out) {
    const util::Json* m = member(obj, name);
    if (!m) return {};
    auto r = util::read_json_string(*m);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
}

// Converts to WAV first, cuts the samples, and derives both encodings from the same cut clip, so
// wav_b64 and adpcm_b64 cover the same stretch of sound.
Result<util::Json> audio_reply(const util::HttpResponse& response, const std::string& content_type) {
    if (response.body.empty()) return make_error("Cloud studio returned empty audio payload");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(response.body.data());
    VANTREL_TRY(std::vector<std::uint8_t> wav,
                media::transcode_cloud_audio_to_wav(std::span(bytes, response.body.size()), content_type));
    VANTREL_TRY(codec::WavAudio parsed, codec::parse_wav(wav));
    // Longer audio is cut off at the limit, not refused.
    const std::size_t n = std::min(parsed.samples.size(), kStudioMaxClipSamples);
    const std::vector<std::uint8_t> clip =
        codec::write_wav_pcm16(parsed.sample_rate, std::span(parsed.samples.data(), n));
    VANTREL_TRY(codec::ClockAdpcmClip adpcm, codec::wav_to_clock_adpcm(clip));
    auto optional_int = [](std::optional<std::int64_t> v) { return v ? util::Json(*v) : util::Json(nullptr); };
    util::Json out = util::Json::object();
    out["ok"] = true;
    out["wav_b64"] = util::base64_encode(clip);
    out["adpcm_b64"] = util::base64_encode(adpcm);
    out["adpcm_bytes"] = adpcm.size();
    // Counts the samples kept after the cut and rounds down: at 16 kHz the full 65528 samples give
    // 65528000 / 16000 = 4095 ms.
    out["duration_ms"] = static_cast<std::uint64_t>(n) * 1000u / codec::kClockSampleRate;
    out["provider_used"] = default_cloud_provider_name(read_provider_header(response));
    // A missing header gives null here, so the key is present either way; the JSON path leaves the
    // key out instead.
    out["credits_remaining"] = optional_int(read_credit_header(response, kCreditsRemainingHeader));
    out["credits_charged"] = optional_int(read_credit_header(response, kCreditsChargedHeader));
    return out;
}

}  // namespace

Result<CloudStudioRequest> read_cloud_studio_request(const util::Json& value) {
    if (!value.is_object())
        return make_error("invalid type: " + util::describe_json_value(value) + ", expected " + std::string(kStudioRecord));
    CloudStudioRequest r;
    VANTREL_TRY_STATUS(read_text(value, "path", r.path));
    VANTREL_TRY_STATUS(read_text(value, "method", r.method));
    VANTREL_TRY_STATUS(read_optional_text(value, "base_url", r.base_url));
    VANTREL_TRY_STATUS(read_optional_text(value, "auth_token", r.auth_token));
    // A null body stays unset; a POST without a file then sends an empty object.
    if (const util::Json* body = member(value, "json_body"); body && !body->is_null()) r.json_body = *body;
    VANTREL_TRY_STATUS(read_optional_text(value, "multipart_file_b64", r.multipart_file_b64));
    VANTREL_TRY_STATUS(read_optional_text(value, "multipart_file_name", r.multipart_file_name));
    VANTREL_TRY_STATUS(read_optional_text(value, "multipart_mime", r.multipart_mime));
    if (const util::Json* fields = member(value, "multipart_fields"); fields && !fields->is_null()) {
        if (!fields->is_object())
            return make_error("invalid type: " + util::describe_json_value(*fields) + ", expected a map");
        std::map<std::string, std::string> out;
        // The first value that cannot be read as a string fails the whole request; nothing is
        // dropped quietly.
        for (const auto& [k, v] : fields->items()) {
            auto text = util::read_json_string(v);
            if (!text) return std::move(text).error();
            out.emplace(k, std::move(*text));
        }
        r.multipart_fields = std::move(out);
    }
    return r;
}

// The tests run on the trimmed copy, so callers must build the address from the returned string,
// not from their argument. The slash that ends the prefix matters: without it "/api/v1/cloudx"
// would pass.
Result<std::string> check_studio_path(std::string_view path) {
    const std::string p(util::trim_unicode(path));
    // "%" and "\" are refused too: a server may decode "%2e%2e" or fold "\"
    // into "/" and climb out of the tree; "?" and "#" would change what the
    // checked path addresses.
    const bool ok = p.starts_with("/api/v1/cloud/") && !util::has_control_or_invalid(p) &&
                    p.find("..") == std::string::npos && p.find("://") == std::string::npos &&
                    p.find_first_of("@%\\?#") == std::string::npos;
    if (!ok) return make_error("Unsupported cloud studio API path: " + p);
    return p;
}

Result<std::string> check_studio_method(std::string_view method) {
    std::string m(util::trim_unicode(method));
    // Upper-cases ASCII letters by hand, independent of the locale; " post " becomes "POST", and
    // other characters stay as they are and fail the comparison.
    for (char& c : m)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (m != "GET" && m != "POST" && m != "DELETE") return make_error("Unsupported HTTP method: " + m);
    return m;
}

Result<std::vector<std::uint8_t>> decode_base64_payload(std::string_view text) {
    std::string_view t = util::trim_unicode(text);
    // Skips the 7 characters of the marker and all before it: "data:audio/wav;base64,UklG" leaves
    // "UklG". Bare Base64 has no comma, so it cannot match by accident.
    if (auto at = t.find("base64,"); at != std::string_view::npos) t = t.substr(at + 7);
    const std::string compact = util::remove_unicode_whitespace(t);
    // Tested after the header and white space are gone, so a data URL with nothing behind the
    // comma is reported as empty, not invalid.
    if (compact.empty()) return make_error("Empty base64 payload");
    auto bytes = util::base64_decode(compact);
    if (!bytes) return make_error("Invalid base64 payload: not canonical standard Base64");
    return std::move(*bytes);
}

// Hands the text back unchanged and does not trim it; cloud_studio_request does that beforehand.
Result<std::string> set_multipart_mime(std::string_view mime) {
    if (!valid_mime(mime)) return make_error("Invalid multipart mime " + std::string(mime) + ": not a valid MIME type");
    return std::string(mime);
}

Result<util::Json> cloud_studio_request(const CloudStudioRequest& req, std::string_view settings_base_url,
                                        std::string_view settings_token) {
    const std::string configured_base = normalize_cloud_base_url(settings_base_url);
    // A blank base_url counts as not given, so the configured address and its token apply.
    const bool own_base = req.base_url && !util::trim_unicode(*req.base_url).empty();
    const std::string base = own_base ? normalize_cloud_base_url(*req.base_url) : configured_base;
    std::string token;
    // Both addresses are normalized before they are compared, so the decision rests on the same
    // form that is used for sending.
    if (req.auth_token && !util::trim_unicode(*req.auth_token).empty()) token = *req.auth_token;
    else if (base == configured_base) token = std::string(settings_token);  // the stored token stays with its host

    VANTREL_TRY(std::string path, check_studio_path(req.path));
    VANTREL_TRY(std::string method, check_studio_method(req.method));
    VANTREL_TRY(auto client, cloud_http_client(kStudioRequestTimeoutMs, kStudioMaxBodyBytes));

    util::HttpRequest request;
    request.method = method;
    request.url = base + path;
    const std::string bearer(util::trim_unicode(token));
    if (!bearer.empty()) cloud_bearer_auth(request, bearer);
    // The body members matter for POST alone; with GET or DELETE they are ignored without an
    // error. When a POST has both a file and json_body, the file wins.
    if (method == "POST") {
        if (req.multipart_file_b64) {
            VANTREL_TRY(std::vector<std::uint8_t> file, decode_base64_payload(*req.multipart_file_b64));
            std::string name =
                req.multipart_file_name ? std::string(util::trim_unicode(*req.multipart_file_name)) : std::string();
            if (name.empty()) name = "sample.wav";
            std::string mime = req.multipart_mime ? std::string(util::trim_unicode(*req.multipart_mime)) : std::string();
            if (mime.empty()) mime = "audio/wav";
            VANTREL_TRY(mime, set_multipart_mime(mime));
            std::vector<std::pair<std::string, std::string>> fields;
            // Fields with a blank name are left out; the others keep their name untrimmed.
            if (req.multipart_fields)
                for (const auto& [field, value] : *req.multipart_fields)
                    if (!util::trim_unicode(field).empty()) fields.emplace_back(field, value);
            // A view into file, not a copy, so file has to stay alive until the form is built.
            const std::string_view file_bytes(reinterpret_cast<const char*>(file.data()), file.size());
            VANTREL_TRY(util::MultipartBody form, util::build_multipart(file_bytes, name, mime, fields));
            // The form's own content type has to be sent, since it names the boundary that
            // separates the parts in the body.
            request.headers.push_back({"Content-Type", form.content_type});
            request.body = std::move(form.body);
        } else {
            request.headers.push_back({"Content-Type", "application/json"});
            request.body = util::dump_json(req.json_body.value_or(util::Json::object()));
        }
    }

    auto sent = client->send(request);
    if (!sent) return make_error("Cloud studio request failed: " + sent.error().text());
    const util::HttpResponse& response = *sent;
    // Lower-cased for the searches below; a reply without a readable type is treated as JSON.
    const std::string content_type =
        util::ascii_lower(readable_header_value(response, "content-type").value_or("application/json"));
    // Comes before any use of the body, so a partly read reply is not parsed or turned into a
    // clip.
    if (response.body_error != util::HttpBodyError::none)
        return make_error("Failed reading cloud studio response: " + response.body_error_text);
    const std::string text = util::utf8_lossy(response.body);
    // Checked before the content type, so a failed request gives an error text even if it is
    // labelled as audio.
    if (!response.is_2xx()) return make_error(parse_cloud_error_body(response.status, text));

    // Searches within the value so that parameters after the type do not matter. audio_reply works
    // on the raw body, not on text, because the UTF-8 repair would damage binary data.
    if (content_type.find("audio/") != std::string::npos || content_type.find("octet-stream") != std::string::npos)
        return audio_reply(response, content_type);

    auto parsed = util::parse_json_strict(text);
    if (!parsed) return make_error("Failed parsing cloud studio JSON: " + parsed.error().text());
    util::Json reply = std::move(*parsed);
    // An array or plain value has no members to complete and is returned as received.
    if (!reply.is_object()) return reply;
    // A 2xx reply can still report failure. Just an explicit false counts; a missing or
    // non-boolean "ok" goes through.
    if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && !ok->get<bool>())
        return make_error(parse_cloud_error_body(response.status, text));
    // The body has priority: a header fills in a key that is absent and does not replace one that
    // is there, even if it is null.
    if (!reply.contains("credits_remaining"))
        if (auto v = read_credit_header(response, kCreditsRemainingHeader)) reply["credits_remaining"] = *v;
    if (!reply.contains("credits_charged"))
        if (auto v = read_credit_header(response, kCreditsChargedHeader)) reply["credits_charged"] = *v;
    if (!reply.contains("provider_used") && !reply.contains("provider"))
        if (auto v = read_provider_header(response)) reply["provider_used"] = *v;
    return reply;
}

std::optional<std::int64_t> studio_reply_balance(const util::Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    return int_field(reply, {"credits_remaining", "credits_balance", "balance"});
}

}  // namespace vantrel::cloud_client
