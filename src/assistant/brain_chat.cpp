/*
 * Puts one system prompt and one user message to the language model chosen in the settings, and
 * reduces the answer to trimmed text or a failure text. brain_chat_reply picks one of three
 * exchanges by `ai_service`; assistant_brain_reply wraps it, dropping the failure text and adding
 * a label. The cloud and OpenAI exchanges test their response in the same order: sending, status,
 * body, then JSON. resolve_ai_service runs apart from the chat and prepares settings for speech,
 * sharing the OpenAI key and address lookup with the chat. Nothing is kept between calls.
 */
#include "assistant/brain_chat.hpp"

#include <algorithm>
#include <limits>

#include "assistant/openai_key.hpp"
#include "cloud_client/cloud_http.hpp"
#include "platform/openai_api.hpp"
#include "platform/tls_trust.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/defaults.hpp"
#include "transport/lan/clock_url.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {
namespace {

namespace cc = cloud_client;
using settings::AiService;

// A member's text for the ok=false failure: a string as it is, anything else
// the fixed text.
// A blank text is no reason: the failure still says what failed.
std::string failure_member_text(const util::Json& value) {
    if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
    return "Cloud chat returned ok=false";
}

// The smaller of a step's own limit and the request's deadline. A deadline of zero or less counts
// as 1 ms, so a timeout derived from it stays positive. With an own limit of 12000, a deadline of
// 5000 gives 5000, one of -20 gives 1, and none gives 12000.
std::int64_t capped_ms(const BrainRequest& req, std::int64_t own_ms) {
    return req.deadline_ms ? std::min(own_ms, std::max<std::int64_t>(*req.deadline_ms, 1)) : own_ms;
}

// The token is checked before a client is made, so a missing one costs no network traffic. Failure
// texts built here name the cloud chat, since the user sees no other hint of which step failed.
Result<BrainReply> cloud_chat(const BrainRequest& req) {
    const std::string token(util::trim_unicode(req.settings.cloud_api_token));
    if (token.empty()) return make_error("Missing cloud_api_token");
    const std::string url = cc::normalize_cloud_base_url(req.settings.cloud_base_url) + "/api/v1/cloud/chat";
    auto client = cc::cloud_http_client(capped_ms(req, kCloudChatTimeoutMs), kBrainReplyMaxBytes,
                                        capped_ms(req, kCloudChatConnectTimeoutMs));
    if (!client) {
        std::string_view reason = client.error().text();
        // The prefix is 19 characters long; it is cut because the text built below already says
        // "HTTP client error: ".
        if (reason.starts_with("HTTP client error: ")) reason.remove_prefix(19);
        return make_error("Cloud chat HTTP client error: " + std::string(reason));
    }
    const std::string device_id(util::trim_unicode(req.settings.active_cloud_device_id));
    // `device_id` is sent as null when no device is active, so the member is present either way.
    // `include_tts` is false because only text and credits are read from the answer.
    const util::Json body{
        {"device_id", device_id.empty() ? util::Json(nullptr) : util::Json(device_id)},
        {"include_tts", false},
        {"locale", req.language},
        {"message", req.message},
        {"role_preset", settings::persona_key_for_avatar(req.persona.id)},
        {"system_prompt", req.system_prompt},
        {"tts_language", req.language},
        {"tts_voice", req.persona.tts_voice},
    };
    auto request = cc::cloud_json_request("POST", url, body);
    cc::cloud_bearer_auth(request, token);
    auto response = (*client)->send(request);
    if (!response) return make_error("Cloud chat request error: " + response.error().text());
    // The status is tested before the body, so an answer of 500 with a broken body is reported as
    // HTTP 500. A 2xx status does not vouch for the body, which is why `body_error` is tested
    // before anything is parsed.
    if (!response->is_2xx()) return make_error("Cloud chat HTTP " + std::to_string(response->status));
    if (response->body_error != util::HttpBodyError::none)
        return make_error("Cloud chat request error: " + response->body_error_text);
    return read_cloud_chat_reply(response->body);
}

// Key and address are settled first; either failure is returned before a client exists. Unlike the
// cloud exchange, errors of the lower layers are passed on without a prefix.
Result<BrainReply> openai_chat(const BrainRequest& req) {
    auto key = require_openai_intercom_key();
    if (!key) return std::move(key).error();
    auto base = openai_api_base();
    if (!base) return std::move(base).error();
    util::HttpClientOptions options;
    options.request_timeout_ms = capped_ms(req, kOpenAiChatTimeoutMs);
    // Connecting may take 10 seconds but no longer than the whole request: without a deadline the
    // limits are 30000 and 10000 ms, with a deadline of 5000 both are 5000.
    options.connect_timeout_ms = std::min<std::int64_t>(10'000, options.request_timeout_ms);
    options.use_proxy = true;  // on the internet, like the cloud
    options.follow_redirects = false;  // the key goes to this host only
    options.max_body_bytes = kBrainReplyMaxBytes;
    options.ca_file = platform::tls_trust_settings().ca_file;
    auto client = util::HttpClient::create(options);
    if (!client) return std::move(client).error();
    const util::Json body{
        {"messages", util::Json::array({util::Json{{"content", req.system_prompt}, {"role", "system"}},
                                        util::Json{{"content", req.message}, {"role", "user"}}})},
        {"model", kOpenAiChatModel},
    };
    auto request = cc::cloud_json_request("POST", *base + "/chat/completions", body);
    cc::cloud_bearer_auth(request, *key);
    auto response = (*client)->send(request);
    if (!response) return std::move(response).error();
    if (!response->is_2xx()) return make_error("HTTP " + util::http_status_text(response->status));
    if (response->body_error != util::HttpBodyError::none) return make_error(response->body_error_text);
    auto reply = util::parse_json_strict(response->body);
    if (!reply) return std::move(reply).error();
    // Walks choices[0].message.content, testing the type at each step before going deeper; a gap
    // at any level leaves `content` null and ends in the one "Empty OpenAI reply" below. The
    // pointer refers into `*reply`, so the text is copied out before that goes away.
    const util::Json* content = nullptr;
    if (reply->is_object()) {
        auto choices = reply->find("choices");
        if (choices != reply->end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
            const auto& first = (*choices)[0];
            auto message = first.find("message");
            if (message != first.end() && message->is_object()) {
                auto it = message->find("content");
                if (it != message->end()) content = &*it;
            }
        }
    }
    if (!content || !content->is_string()) return make_error("Empty OpenAI reply");
    const std::string text(util::trim_unicode(content->get_ref<const std::string&>()));
    if (text.empty()) return make_error("Empty OpenAI reply");
    return BrainReply{text, std::nullopt};
}

// The limits are copied so that the deadline can tighten each step without touching the caller's.
// Failing to find a model and failing to chat with it give the same text; the underlying error is
// dropped.
Result<BrainReply> local_chat(const BrainRequest& req, const LocalModelLimits& own_limits) {
    LocalModelLimits limits = own_limits;
    limits.connect_ms = capped_ms(req, limits.connect_ms);
    limits.model_list_ms = capped_ms(req, limits.model_list_ms);
    limits.capability_ms = capped_ms(req, limits.capability_ms);
    limits.chat_ms = capped_ms(req, limits.chat_ms);
    auto target = resolve_local_model(req.settings, limits);
    if (!target) return make_error("Local model unavailable");
    const util::Json messages = util::Json::array({util::Json{{"content", req.system_prompt}, {"role", "system"}},
                                                   util::Json{{"content", req.message}, {"role", "user"}}});
    auto reply = local_model_chat(*target, messages, limits);
    if (!reply) return make_error("Local model unavailable");
    return BrainReply{std::move(*reply), std::nullopt};
}

}  // namespace

Result<std::string> openai_api_base() {
    // `configured` is a view into this string, so it needs a named variable that lasts to the end
    // of the function.
    const std::string setting = platform::openai_api_settings().base_url;
    std::string_view configured = util::trim_unicode(setting);
    while (!configured.empty() && configured.back() == '/') configured.remove_suffix(1);
    if (configured.empty()) return std::string(settings::kOpenAiV1BaseUrl);
    // Parsing serves only to check scheme and host; what is returned is the trimmed setting
    // itself, not an address rebuilt from its parts.
    auto url = transport::lan::ClockUrl::parse(configured);
    // The key travels in clear over http://: only to this machine.
    if (!url || !(url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host))))
        return make_error("Invalid OpenAI API address");
    return std::string(configured);
}

Result<BrainReply> read_cloud_chat_reply(std::string_view body) {
    auto parsed = util::parse_json_strict(body);
    if (!parsed) return make_error("Cloud chat JSON error: " + parsed.error().text());
    const util::Json& j = *parsed;
    if (j.is_object()) {
        auto ok = j.find("ok");
        // Only a boolean false is a refusal, and it wins even if a reply is present. A missing
        // `ok`, or one of another type, lets reading go on. If `error` exists, `message` is not
        // consulted: an `error` of null gives the fixed text.
        if (ok != j.end() && ok->is_boolean() && !ok->get<bool>()) {
            if (auto e = j.find("error"); e != j.end()) return make_error(failure_member_text(*e));
            if (auto m = j.find("message"); m != j.end()) return make_error(failure_member_text(*m));
            return make_error("Cloud chat returned ok=false");
        }
    }
    const util::Json* reply = nullptr;
    if (j.is_object()) {
        // `text` counts only when `reply` is absent, not when it is null.
        auto r = j.find("reply");
        if (r != j.end()) reply = &*r;
        else if (auto t = j.find("text"); t != j.end()) reply = &*t;
    }
    if (!reply || !reply->is_string()) return make_error("Cloud chat returned empty reply");
    const std::string text(util::trim_unicode(reply->get_ref<const std::string&>()));
    if (text.empty()) return make_error("Cloud chat returned empty reply");
    BrainReply out{text, std::nullopt};
    // `j` is surely an object here, as `reply` would otherwise be null. Credits are an extra: if
    // missing or unusable they stay unset and the reply still counts.
    auto credits = j.find("credits_remaining");
    if (credits != j.end() && credits->is_number_integer()) {
        // Non-negative and negative integers are held differently, hence two paths. -5 is taken as
        // signed, 250 passes the range check and is converted, and 9223372036854775808 is one too
        // large for int64, so it is left out instead of wrapping to a negative balance.
        if (!credits->is_number_unsigned()) out.credits = credits->get<std::int64_t>();
        else if (credits->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out.credits = static_cast<std::int64_t>(credits->get<std::uint64_t>());
    }
    return out;
}

Result<BrainReply> brain_chat_reply(const BrainRequest& request, const LocalModelLimits& local_limits) {
    switch (request.settings.ai_service.value()) {
        case AiService::vantrel: return cloud_chat(request);
        case AiService::openai: return openai_chat(request);
        case AiService::local: return local_chat(request, local_limits);
        case AiService::other: break;
    }
    return make_error("Unknown AI service");
}

std::optional<LabelledBrainReply> assistant_brain_reply(const BrainRequest& request,
                                                        const LocalModelLimits& local_limits) {
    auto reply = brain_chat_reply(request, local_limits);
    if (!reply) return std::nullopt;
    std::string label;
    // An unknown service has already failed above, so the default case is reached for OpenAI alone
    // and takes the setting's own text as label.
    switch (request.settings.ai_service.value()) {
        case AiService::vantrel: label = "cloud"; break;
        case AiService::local: label = "ollama"; break;
        default: label = request.settings.ai_service.text(); break;
    }
    return LabelledBrainReply{std::move(*reply), std::move(label)};
}

// Works on a copy, so the caller's settings stay as they were and a failure never hands back a
// half-changed set. Only the OpenAI choice can fail on a key or address; the other two just switch
// both speech modes together.
Result<settings::DesktopSettings> resolve_ai_service(const settings::DesktopSettings& settings) {
    settings::DesktopSettings s = settings;
    s.cloud_fallback_to_local = false;
    switch (s.ai_service.value()) {
        case AiService::local:
            s.asr_mode = settings::AsrMode::macos;
            s.tts_mode = settings::TtsMode::macos;
            return s;
        case AiService::vantrel:
            s.asr_mode = settings::AsrMode::vantrel_cloud;
            s.tts_mode = settings::TtsMode::vantrel_cloud;
            return s;
        case AiService::openai: {
            auto key = require_openai_intercom_key();
            if (!key) return std::move(key).error();
            auto base = openai_api_base();
            if (!base) return std::move(base).error();
            s.whisper_base_url = *base;
            s.openai_tts_base_url = *base;
            // The key is copied here and moved on the next line. Swapping the two would copy from
            // a string already moved from.
            s.whisper_api_key = *key;
            s.openai_tts_api_key = std::move(*key);
            s.whisper_model = "whisper-1";
            s.openai_tts_model = "tts-1";
            s.openai_tts_voice = "alloy";
            s.asr_mode = settings::AsrMode::whisper;
            s.tts_mode = settings::TtsMode::openai;
            return s;
        }
        case AiService::other: break;
    }
    return make_error("Unknown AI service");
}

}  // namespace vantrel::assistant
