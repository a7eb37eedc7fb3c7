#pragma once
// The brain: one chat exchange (a system prompt and one user message) with
// the language model the setting `ai_service` selects (the maker's cloud
// chat, OpenAI chat completions or the local model server), and the speech
// settings that go with that choice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/local_model.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

struct BrainRequest {
    settings::DesktopSettings settings;
    settings::CharacterProfile persona;
    std::string language;  // "en", "zh-CN" or "zh-TW"
    std::string system_prompt;
    std::string message;
    // A tighter limit for the whole exchange than the brain's own (each
    // request's timeout is capped at it); none keeps the brain's.
    std::optional<std::int64_t> deadline_ms;
};

struct BrainReply {
    std::string reply;
    std::optional<std::int64_t> credits;  // the cloud account's remaining credits

    bool operator==(const BrainReply&) const = default;
};

// A reply and the brain that wrote it: "cloud", "openai" or "ollama".
struct LabelledBrainReply {
    BrainReply reply;
    std::string label;
};

inline constexpr std::int64_t kCloudChatConnectTimeoutMs = 1'600;
inline constexpr std::int64_t kCloudChatTimeoutMs = 12'000;
inline constexpr std::int64_t kOpenAiChatTimeoutMs = 30'000;
inline constexpr std::size_t kBrainReplyMaxBytes = 1u << 20;
inline constexpr std::string_view kOpenAiChatModel = "gpt-4o-mini";

// OpenAI's "/v1" root: the public one, or the platform's stand-in, which
// may use plain http:// only on a loopback host.
Result<std::string> openai_api_base();

// The cloud chat reply body read: the trimmed reply and the credits, or the
// chat's failure text.
Result<BrainReply> read_cloud_chat_reply(std::string_view body);

// One exchange with the selected brain, or its failure text.
Result<BrainReply> brain_chat_reply(const BrainRequest& request, const LocalModelLimits& local_limits = {});

// The reply with its brain's label; a failure carries no text (the caller
// answers with its offline text).
std::optional<LabelledBrainReply> assistant_brain_reply(const BrainRequest& request,
                                                        const LocalModelLimits& local_limits = {});

// A settings copy set up for speech with the selected brain; fails with the
// key's failure text or "Unknown AI service".
Result<settings::DesktopSettings> resolve_ai_service(const settings::DesktopSettings& settings);

}  // namespace vantrel::assistant
