/*
 * Finds the model server on the loopback interface, picks a model and sends it chat requests as
 * JSON over HTTP. The probe checks the configured address, turns it into the "/api/" base and
 * reads the model list; choose_local_model then picks from that list. resolve_local_model joins
 * the two into a target for local_model_chat, while local_model_status runs the same steps and
 * reports where they stopped. No state is kept between calls, so each one probes anew and builds
 * its own clients.
 */
#include "assistant/local_model.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "speech/tts_text_cleanup.hpp"
#include "transport/lan/clock_url.hpp"
#include "transport/lan/lan_address.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {
namespace {

// Passed to make_error as codes with an empty text; local_model_status hands the code on as its
// status.
constexpr std::string_view kInvalidEndpoint = "invalid_endpoint";
constexpr std::string_view kOffline = "offline";
constexpr std::size_t kSpokenReplyChars = 100;

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A reply body that arrived whole and reads as JSON.
std::optional<util::Json> json_body(const util::HttpResponse& response) {
    // Checked before parsing, so a body that ended with a transfer error is never read as an
    // answer.
    if (response.body_error != util::HttpBodyError::none) return std::nullopt;
    auto parsed = util::parse_json_strict(response.body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

util::HttpRequest json_post(std::string url, const util::Json& body) {
    util::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = util::dump_json(body);
    return request;
}

}  // namespace

std::string write_local_model_status(const LocalModelStatus& status) {
    util::Json out = util::Json::object();
    out["status"] = status.status;
    // The "model" member is left out when no model was chosen, while "models" is written even when
    // empty.
    if (status.model) out["model"] = *status.model;
    out["models"] = status.models;
    return util::dump_json(out);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    // inet_pton wants a NUL-terminated address without brackets, hence the std::string copy.
    const std::string bare(transport::lan::strip_brackets(host));
    in_addr v4{};
    if (::inet_pton(AF_INET, bare.c_str(), &v4) == 1)
        return (reinterpret_cast<const unsigned char*>(&v4.s_addr))[0] == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

Result<std::shared_ptr<util::HttpClient>> build_local_model_client(std::int64_t total_ms,
                                                                   const LocalModelLimits& limits,
                                                                   std::size_t max_body_bytes) {
    util::HttpClientOptions options;
    // Connecting may not take longer than the whole request: with the default of 500 ms, a total
    // of 300 ms gives a connect limit of 300 ms.
    options.connect_timeout_ms = std::min(limits.connect_ms, total_ms);
    options.request_timeout_ms = total_ms;
    // The loopback check covers only the configured address. Following a redirect or using a proxy
    // could carry the request to another host after that check.
    options.follow_redirects = false;
    options.use_proxy = false;
    options.max_body_bytes = max_body_bytes;
    auto client = util::HttpClient::create(options);
    if (!client) return make_error("Could not initialize the local model client");
    return std::move(*client);
}

std::optional<std::string> parse_local_model_entry(const util::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_integer()) return std::nullopt;
    // Signed and unsigned numbers are tested apart, because an unsigned size above the int64 range
    // would turn negative when read as signed and be dropped.
    if (!size->is_number_unsigned() && size->get<std::int64_t>() <= 0) return std::nullopt;
    if (size->is_number_unsigned() && size->get<std::uint64_t>() == 0) return std::nullopt;
    // A field that is missing, empty or no string doesn't mark the model as remote.
    for (const char* remote : {"remote_host", "remote_model"}) {
        auto it = entry.find(remote);
        if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return std::nullopt;
    }
    const auto& text = name->get_ref<const std::string&>();
    // Only the end of the name counts: "m:cloud" and "m:7b-cloud" are dropped, "cloud-m:7b" is
    // kept.
    if (ends_with(text, ":cloud") || ends_with(text, "-cloud")) return std::nullopt;
    return text;
}

std::optional<std::vector<std::string>> read_local_model_list(std::string_view body) {
    auto parsed = util::parse_json_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto list = parsed->find("models");
    if (list == parsed->end() || !list->is_array()) return std::nullopt;
    std::vector<std::string> names;
    // An unsuitable entry is skipped without failing the list, so an empty result means that the
    // server answered but holds no usable model.
    for (const auto& entry : *list)
        if (auto name = parse_local_model_entry(entry)) names.push_back(std::move(*name));
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Result<LocalModelEndpoint> probe_local_model_endpoint(const settings::DesktopSettings& settings,
                                                      const LocalModelLimits& limits) {
    auto url = transport::lan::ClockUrl::parse(util::trim_unicode(settings.ollama_base_url));
    if (!url) return make_error(kInvalidEndpoint, "");
    // Credentials, a query or a fragment make the address invalid, since the API paths are
    // appended to it as a plain base.
    if ((url->scheme != "http" && url->scheme != "https") || !url->user.empty() || !url->password.empty() ||
        url->query || url->fragment || !is_loopback_host(url->host))
        return make_error(kInvalidEndpoint, "");
    // The literal address takes name resolution out of the request, so the connection goes to the
    // host that was checked.
    if (url->host == "localhost") url->host = "127.0.0.1";
    std::string_view path = url->path;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Accepts the address of the OpenAI-compatible interface too: "/v1/" loses its slash, then
    // "/v1", and becomes "/api/"; "/ollama/v1" becomes "/ollama/api/". The slashes must go first
    // or the suffix wouldn't match.
    if (ends_with(path, "/v1")) path.remove_suffix(3);
    LocalModelEndpoint endpoint;
    endpoint.base_url = url->join(std::string(path) + "/api/");

    // The list gets its own, larger body cap than the other replies.
    auto client = build_local_model_client(limits.model_list_ms, limits, kLocalModelListMaxBytes);
    if (!client) return make_error(kOffline, "");
    util::HttpRequest request;
    request.url = endpoint.base_url + "tags";
    auto response = (*client)->send(request);
    // From here on every failure is "offline", also an error status or an unreadable list, so the
    // code doesn't tell a stopped server from a different one on that port.
    if (!response || !response->is_2xx() || response->body_error != util::HttpBodyError::none)
        return make_error(kOffline, "");
    auto models = read_local_model_list(response->body);
    if (!models) return make_error(kOffline, "");
    endpoint.models = std::move(*models);
    return endpoint;
}

std::optional<std::string> choose_local_model(std::string_view wanted, const std::vector<std::string>& models) {
    const std::string_view w = util::trim_unicode(wanted);
    // The comparison is exact, including letter case and the tag after the colon.
    if (std::find(models.begin(), models.end(), w) != models.end()) return std::string(w);
    // With only "llama3:8b" listed, an empty wish or the untouched default gives "llama3:8b", but
    // a wish for "mistral:7b" gives none: a deliberate choice isn't replaced. With two models
    // listed, an empty wish gives none as well.
    if (models.size() == 1 && (w.empty() || w == kDefaultLocalModel)) return models.front();
    return std::nullopt;
}

std::optional<LocalModelTarget> resolve_local_model(const settings::DesktopSettings& settings,
                                                    const LocalModelLimits& limits) {
    auto endpoint = probe_local_model_endpoint(settings, limits);
    // The probe's error code is dropped here; a caller that needs the reason uses
    // local_model_status.
    if (!endpoint) return std::nullopt;
    auto model = choose_local_model(settings.ollama_model, endpoint->models);
    if (!model) return std::nullopt;
    return LocalModelTarget{std::move(endpoint->base_url), std::move(*model)};
}

Result<std::string> local_model_chat(const LocalModelTarget& target, const util::Json& messages,
                                     const LocalModelLimits& limits, std::optional<std::int64_t> total_ms) {
    const std::string chat_url = target.base_url + "chat";
    // Checks only that the URL parses. The loopback rule is applied in probe_local_model_endpoint,
    // where base_url is built.
    if (!transport::lan::ClockUrl::parse(chat_url)) return make_error("Invalid local model URL");
    auto client = build_local_model_client(total_ms.value_or(limits.chat_ms), limits);
    if (!client) return std::move(client).error();
    // With "stream" off, Ollama answers with one JSON object instead of one per line, which
    // json_body needs. "num_ctx" bounds the context and "num_predict" the length of the answer,
    // both in tokens.
    const util::Json body{{"messages", messages},
                          {"model", target.model},
                          {"options", {{"num_ctx", 1024}, {"num_predict", 120}}},
                          {"stream", false}};
    auto response = (*client)->send(json_post(chat_url, body));
    // A body that broke off counts as no response whatever its status; other body errors get past
    // this test and end below as a rejection or an invalid response.
    if (!response || response->body_error == util::HttpBodyError::incomplete)
        return make_error("The local chat model did not respond");
    if (!response->is_2xx()) return make_error("The local chat model rejected this request");
    auto reply = json_body(*response);
    if (!reply) return make_error("Invalid local chat response");
    // Points into `reply`, which must stay alive and unchanged until the text has been cleaned.
    const util::Json* content = nullptr;
    if (reply->is_object()) {
        auto message = reply->find("message");
        if (message != reply->end() && message->is_object()) {
            auto it = message->find("content");
            if (it != message->end()) content = &*it;
        }
    }
    if (!content || !content->is_string()) return make_error("The local model returned no speakable reply");
    std::string spoken = speech::clean_text_for_speech(content->get_ref<const std::string&>(), kSpokenReplyChars);
    // Cleaning can leave nothing of a reply that wasn't empty, so the result is tested again.
    if (spoken.empty()) return make_error("The local model returned no speakable reply");
    return spoken;
}

LocalModelStatus local_model_status(settings::DesktopSettings settings, const std::optional<std::string>& endpoint,
                                    const std::optional<std::string>& model, bool test,
                                    const LocalModelLimits& limits) {
    // `settings` is a by-value copy, so unsaved values from the caller can be tried without
    // changing the stored ones.
    if (endpoint) settings.ollama_base_url = *endpoint;
    if (model) settings.ollama_model = *model;
    auto probe = probe_local_model_endpoint(settings, limits);
    if (!probe) return {probe.error().code(), std::nullopt, {}};
    auto chosen = choose_local_model(settings.ollama_model, probe->models);
    // No model is named here, unlike the same status further down, where a model was chosen but
    // can't chat.
    if (!chosen) return {"not_configured", std::nullopt, std::move(probe->models)};

    // The capability check passes on every failure of its own.
    if (auto client = build_local_model_client(limits.capability_ms, limits)) {
        auto response = (*client)->send(json_post(probe->base_url + "show", util::Json{{"model", *chosen}}));
        if (response) {
            if (auto shown = json_body(*response); shown && shown->is_object()) {
                // Only a "capabilities" array without "completion" rules the model out, for
                // example one that lists just "embedding". A server that doesn't send the member
                // passes.
                auto caps = shown->find("capabilities");
                if (caps != shown->end() && caps->is_array() &&
                    std::find(caps->begin(), caps->end(), util::Json("completion")) == caps->end())
                    return {"not_configured", std::move(*chosen), std::move(probe->models)};
            }
        }
    }
    // Moves only the model list out of the probe; base_url is still needed for the test below.
    LocalModelStatus status{"ready", *chosen, std::move(probe->models)};
    if (test) {
        const util::Json messages =
            util::Json::array({util::Json{{"role", "user"}, {"content", "Reply with one word: ready."}}});
        // Sends a real chat request, so an unspeakable reply fails the test as well. test_ms takes
        // the place of the longer chat limit.
        if (!local_model_chat(LocalModelTarget{probe->base_url, *chosen}, messages, limits, limits.test_ms))
            status.status = "test_failed";
    }
    return status;
}

}  // namespace vantrel::assistant
