#pragma once
// Remote agents run by the cloud: the list of runnable modes (the cloud's
// merged with four built-in ones), the run request, and the reader that turns
// any shape of run reply into one record plus its audio clips.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

// --- Modes

struct RemoteAgentMode {
    std::string id;
    std::string title;
    std::string description;
    std::string badge;
    std::int64_t credits_cost = 5;
    std::vector<std::string> examples;
    bool supports_agora = true;
    bool dual_voice = false;
    bool available = true;
    bool operator==(const RemoteAgentMode&) const = default;
};

struct RemoteAgentModesReply {
    bool ok = true;
    bool from_cloud = false;
    bool agora_configured = false;
    std::string agora_provider = "edge-do-fallback";
    std::vector<RemoteAgentMode> modes;
    std::optional<std::string> error;
};

RemoteAgentModesReply builtin_remote_agent_modes(bool from_cloud, std::optional<std::string> error);
// The built-in answer merged with the cloud's list and its RTC flags.
RemoteAgentModesReply merge_remote_agent_modes(const util::Json& root);
// GET /api/v1/remote-agent/modes (bearer only with a non-blank token). Never
// fails: problems go into `error` beside the built-in modes.
RemoteAgentModesReply fetch_remote_agent_modes(std::string_view base_url_setting, std::string_view token);
util::OrderedJson write_remote_agent_modes_reply(const RemoteAgentModesReply& reply);

// --- Run reply

struct RemoteAgentTool {
    std::string name;
    std::string status;
    std::string detail;
};

struct RemoteAgentSegment {
    std::uint64_t index = 0;
    std::string speaker;
    std::string voice;
    std::string channel;
    std::string text;
    bool has_audio = false;
    std::string audio_format;
};

struct RemoteAgentEvaluation {
    std::optional<double> fluency_score;
    std::optional<double> clarity_score;
    std::optional<double> depth_score;
    std::optional<double> overall_score;
    std::string actionable_tip;
    std::string follow_up_question;
};

struct RemoteAgentRunResult {
    bool ok = true;
    std::string mode;
    std::string run_id;
    std::string title;
    std::string summary;
    std::string report_text;
    std::vector<RemoteAgentTool> tools_invoked;
    std::vector<RemoteAgentSegment> segments;
    std::optional<RemoteAgentEvaluation> evaluation;
    bool has_audio = false;
    std::uint64_t audio_segments_queued = 0;
    std::string audio_output_mode;
    bool pushed_to_clock = false;
    std::string clock_push_detail;
    std::optional<std::int64_t> credits_charged;
    std::optional<std::int64_t> credits_remaining;
    bool delivered = true;
    std::string target_device_id;
};

struct AgentAudioClip {
    std::vector<std::uint8_t> bytes;
    std::string type;  // "wav", "flac", "ogg", "m4a", "mp3"
};

struct RemoteAgentReply {
    RemoteAgentRunResult result;
    std::vector<AgentAudioClip> clips;
};

// Base64 audio, bare or as a data URL, white space anywhere; nothing when it
// is empty or does not decode.
std::optional<AgentAudioClip> decode_audio_payload(std::string_view payload, std::string_view format_hint);

// Never fails: whatever is missing gets its default.
RemoteAgentReply parse_remote_agent_reply(std::string_view mode, std::string_view target_device_id,
                                          std::string_view audio_output_mode, const util::Json& root,
                                          std::optional<std::int64_t> header_credits);

util::OrderedJson write_remote_agent_run_result(const RemoteAgentRunResult& result);

// --- Run request

inline constexpr std::int64_t kRemoteAgentRunTimeoutMs = 75'000;
// Agent replies carry their audio inline as Base64.
inline constexpr std::size_t kRemoteAgentMaxBodyBytes = 48u << 20;

struct RemoteAgentRunRequest {
    std::string mode;
    std::string prompt;
    std::string target_device_id = "desktop-companion";
    std::string target_lang = "en-US";
    std::optional<std::string> voice_a;
    std::optional<std::string> voice_b;
    std::string audio_output_mode = "both";
};

// The run's texts in the interface language ("en", "zh-CN", "zh-TW").
struct RemoteAgentTexts {
    std::string not_signed_in;
    std::string missing_prompt;
    std::string expired;
    std::string no_credits;
};
RemoteAgentTexts remote_agent_texts(std::string_view ui_language);

// Normalises the command's arguments; fails with the texts above.
struct RemoteAgentRunArgs {
    std::string mode;
    std::string prompt;
    std::optional<std::string> target_device_id;
    std::optional<std::string> target_lang;
    std::optional<std::string> voice_a;
    std::optional<std::string> voice_b;
    std::optional<std::string> audio_output_mode;
};
Result<RemoteAgentRunRequest> normalize_remote_agent_run(const RemoteAgentRunArgs& args, std::string_view token,
                                                         const RemoteAgentTexts& texts);
util::Json build_remote_agent_run_body(const RemoteAgentRunRequest& request);

// POST /api/v1/remote-agent/run and the parsed reply.
Result<RemoteAgentReply> request_remote_agent_run(std::string_view base_url_setting, std::string_view token,
                                                  const RemoteAgentRunRequest& request, const RemoteAgentTexts& texts);

enum class AgentAudioOutput { silent, clock_speaker, both, mac_only };
AgentAudioOutput parse_agent_audio_output(std::string_view mode);

}  // namespace vantrel::cloud_client
