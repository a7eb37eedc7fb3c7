#pragma once
// The local model server on the user's own machine (Ollama's native "/api/"
// interface): is it configured and reachable, which models it holds, which
// one to use, and one chat request to it. Only loopback servers are used; an
// address naming any other host is refused before anything is sent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

// The limits of every step; tests shorten them.
struct LocalModelLimits {
    std::int64_t connect_ms = 500;
    std::int64_t model_list_ms = 1'400;
    std::int64_t capability_ms = 800;
    std::int64_t test_ms = 18'000;
    std::int64_t chat_ms = 65'000;
};

inline constexpr std::size_t kLocalModelListMaxBytes = 4u << 20;
inline constexpr std::size_t kLocalModelReplyMaxBytes = 1u << 20;
inline constexpr std::string_view kDefaultLocalModel = "qwen2.5:7b";

// The server's "/api/" address (on the loopback interface) and the model.
struct LocalModelTarget {
    std::string base_url;
    std::string model;

    bool operator==(const LocalModelTarget&) const = default;
};

// The answer of get_local_model_status; members written in name order.
struct LocalModelStatus {
    std::string status;  // "invalid_endpoint", "offline", "not_configured", "ready", "test_failed"
    std::optional<std::string> model;
    std::vector<std::string> models;

    bool operator==(const LocalModelStatus&) const = default;
};
std::string write_local_model_status(const LocalModelStatus& status);

// A host that is the loopback interface: "localhost", 127.x.y.z, [::1].
bool is_loopback_host(std::string_view host);

// No proxy, no redirects, connect limit from `limits`; the reply cap given.
// Failure: "Could not initialize the local model client".
Result<std::shared_ptr<util::HttpClient>> build_local_model_client(std::int64_t total_ms,
                                                                   const LocalModelLimits& limits = {},
                                                                   std::size_t max_body_bytes = kLocalModelReplyMaxBytes);

// The model name of one element of the server's model list, or none when it
// is no local model (remote, zero or missing size, a "cloud" name).
std::optional<std::string> parse_local_model_entry(const util::Json& entry);

// The names of a model list reply body, sorted in byte order, duplicates
// removed; none when the body is no JSON object with a "models" array.
std::optional<std::vector<std::string>> read_local_model_list(std::string_view body);

struct LocalModelEndpoint {
    std::string base_url;  // ends in "/api/"
    std::vector<std::string> models;
};
// Error codes "invalid_endpoint" and "offline".
Result<LocalModelEndpoint> probe_local_model_endpoint(const settings::DesktopSettings& settings,
                                                      const LocalModelLimits& limits = {});

// The wanted model when listed; else the only listed one when nothing or the
// default was wanted; else none.
std::optional<std::string> choose_local_model(std::string_view wanted, const std::vector<std::string>& models);

std::optional<LocalModelTarget> resolve_local_model(const settings::DesktopSettings& settings,
                                                    const LocalModelLimits& limits = {});

// One chat request; the reply cleaned for speech (100 characters) or one of
// the fixed failure texts. `total_ms` replaces the chat limit.
Result<std::string> local_model_chat(const LocalModelTarget& target, const util::Json& messages,
                                     const LocalModelLimits& limits = {},
                                     std::optional<std::int64_t> total_ms = std::nullopt);

// The settings page's check. `endpoint` and `model` replace the settings'
// in a copy only; `test` sends the one-word test prompt.
LocalModelStatus local_model_status(settings::DesktopSettings settings, const std::optional<std::string>& endpoint,
                                    const std::optional<std::string>& model, bool test,
                                    const LocalModelLimits& limits = {});

}  // namespace vantrel::assistant
