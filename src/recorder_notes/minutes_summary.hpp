#pragma once
// Markdown minutes of a transcript, written by the first engine that
// answers: the maker's cloud chat (when allowed and signed in), a local
// Ollama server, and fixed rules that always succeed. An engine's failure
// is never shown; the label of the engine that wrote the minutes is.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "util/json.hpp"

namespace vantrel::recorder_notes {

inline constexpr std::string_view kCloudChatLabel = "vantrel-cloud-chat";
inline constexpr std::string_view kOfflineRuleLabel = "offline-rule-summary";
inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultOllamaModel = "qwen2.5:7b";
// A model's reply beyond this counts as a failed engine.
inline constexpr std::size_t kMinutesReplyMaxBytes = 4u << 20;

enum class MinutesLanguage { en, zh_cn, zh_tw };
MinutesLanguage minutes_language(std::string_view language_setting);

struct MinutesTexts {
    std::string_view title;
    std::string_view generated;
    std::string_view source;
    std::string_view engine;
    std::string_view summary_heading;
    std::string_view discussion_heading;
    std::string_view transcript_heading;
    std::string_view default_follow_up;
    std::string_view short_summary;
    std::string_view rule_action_1;
    std::string_view rule_action_2;
};
const MinutesTexts& minutes_texts(MinutesLanguage language);

struct MinutesPrompt {
    std::string system;
    std::string user;
};
MinutesPrompt minutes_system_prompt(std::string_view file_name, std::string_view transcript,
                                    MinutesLanguage language);

// The text of a model's reply object, or nothing.
std::optional<std::string> extract_llm_reply_text(const util::Json& reply);

std::vector<std::string> split_sentences(std::string_view text);
bool is_action_item(std::string_view sentence);

// `generated_at` is the local time text the minutes show.
std::string render_minutes_markdown(std::string_view file_name, std::string_view transcript, std::string_view summary,
                                    std::string_view engine_label, MinutesLanguage language,
                                    std::string_view generated_at);
std::string render_offline_minutes(std::string_view file_name, std::string_view transcript,
                                   std::string_view engine_label, MinutesLanguage language,
                                   std::string_view generated_at);

struct MinutesSummary {
    std::string markdown;
    std::string engine_label;
    std::optional<std::int64_t> credits_remaining;  // only from the cloud chat
};

// Time limits of the two model requests; tests shorten them.
struct MinutesEngineLimits {
    std::int64_t cloud_connect_ms = 5'000;
    std::int64_t cloud_total_ms = 40'000;
    std::int64_t ollama_connect_ms = 1'500;
    std::int64_t ollama_total_ms = 45'000;
};

struct MinutesSummaryOptions {
    MinutesEngineLimits limits;
    // The local time text the minutes show (golden tests fix it).
    std::function<std::string()> now_text;
};

// Blocking (up to two requests): run it on the pool. Never fails.
MinutesSummary summarize_minutes(std::string_view file_name, std::string_view transcript, bool use_cloud,
                                 const settings::DesktopSettings& settings, const MinutesSummaryOptions& options = {});

}  // namespace vantrel::recorder_notes
