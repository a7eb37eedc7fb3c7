#pragma once
// The brains on the user's own machine that answer one spoken request with a
// reply fit to be spoken: an OpenClaw agent (its HTTP gateway, else its
// command-line agent), an OpenAI-compatible chat server (Ollama, LM Studio:
// the "ollama" brain) and the coding terminal (the text goes to the voice
// inbox and is typed into the terminal). Falls back when one is down and
// always says which brain answered.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lan_realtime/terminal_injection.hpp"
#include "settings/desktop_settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::lan_realtime {

struct LocalBrainRequest {
    std::optional<std::string> requested_target;  // used when not blank
    std::string prompt;
    settings::DesktopSettings settings;
    bool allow_cli = false;
    // Whether the asker has given up (its voice turn aborted, its session
    // ended): the terminal brain then types nothing. Called on the pool.
    std::function<bool()> abandoned;
};

struct LocalBrainReply {
    std::string brain_used;
    std::string reply;
    std::optional<std::string> error;
    bool ok = false;

    bool operator==(const LocalBrainReply&) const = default;
};

struct OpenClawConfig {
    std::string config_path;
    std::optional<std::string> gateway_token;
    std::optional<std::string> cli_path;
    std::optional<std::uint16_t> gateway_port;
    bool config_found = false;

    bool operator==(const OpenClawConfig&) const = default;
};

struct OpenClawGateway {
    std::string base_url;
    std::string token;
    std::string agent_id;

    bool operator==(const OpenClawGateway&) const = default;
};

// The waits of every step; tests shorten them.
struct LocalBrainLimits {
    std::int64_t connect_ms = 1'200;
    std::int64_t gateway_ms = 30'000;
    std::int64_t chat_ms = 45'000;
    // The command-line agent: answered by then, or SIGTERM and, this grace
    // later, SIGKILL (reaped in the background while the brain goes on).
    std::chrono::milliseconds cli_limit{28'000};
    std::chrono::milliseconds cli_grace{2'000};
    InjectionOptions injection;
};

inline constexpr std::string_view kDefaultOpenClawBase = "http://127.0.0.1:18789";
inline constexpr std::string_view kDefaultOllamaBase = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultBrainModel = "qwen2.5:7b";
// Gateway and chat replies, openclaw.json and the agent's output.
inline constexpr std::size_t kLocalBrainReplyMaxBytes = 1u << 20;
inline constexpr std::size_t kOpenClawConfigMaxBytes = 1u << 20;

// Numbers the voice inbox entries of the terminal bridge, from 1 on.
std::uint64_t next_bridge_seq();

// The system message sent with every request, by UI language.
std::string_view spoken_reply_instruction(std::string_view language);

// One reply for the prompt; never fails (ok false and a speakable reply
// instead). Blocking: run it on the pool.
LocalBrainReply local_brain_reply(const LocalBrainRequest& request, const LocalBrainLimits& limits = {});

// ~/.openclaw/openclaw.json, read (at most 1 MiB) for the gateway's port and
// token; the command-line agent looked for only with allow_cli.
OpenClawConfig discover_openclaw(const std::filesystem::path& config_path, bool allow_cli);
// The file's text: port and token, config_found when it is JSON.
OpenClawConfig read_openclaw_config_text(std::string_view text);
// The first "openclaw" that is a regular file only the user or root can
// change: in each absolute PATH entry, then the fixed folders.
std::optional<std::string> find_openclaw_cli();

// Base address, token and agent id. A token from openclaw.json goes only to
// a loopback base (127.0.0.1, localhost, ::1).
OpenClawGateway openclaw_gateway_url(const settings::DesktopSettings& settings, const OpenClawConfig& config);
// "<base>/chat/completions" or "<base>/v1/chat/completions".
std::string openclaw_chat_url(std::string_view base);

Result<std::string> openclaw_gateway_chat(std::string_view base, std::string_view token, std::string_view agent_id,
                                          std::string_view system_prompt, std::string_view prompt,
                                          const LocalBrainLimits& limits = {});
Result<std::string> ollama_chat(std::string_view base, std::string_view model, std::string_view system_prompt,
                                std::string_view prompt, const LocalBrainLimits& limits = {});

// The reply text of a chat answer, trimmed; none when it holds none.
std::optional<std::string> openclaw_reply_text(const util::Json& root);

// openclaw agent --message <prompt> --json, within limits.cli_limit.
// Errors: "Failed launching openclaw CLI: <reason>", "openclaw CLI timed
// out", "openclaw CLI exited <code>: <stderr>", "openclaw CLI returned empty
// output".
Result<std::string> run_openclaw_agent_cli(const std::string& cli_path, std::string_view prompt,
                                           const LocalBrainLimits& limits = {});
// The reply in the agent's standard output: its payload texts joined by line
// feeds, else a chat reply text, else the output itself when it is no JSON.
Result<std::string> read_openclaw_cli_output(std::string_view output);
// From element `cursor` of the array on: the first element's non-empty
// trimmed "text"; `cursor` moves past it.
std::optional<std::string> openclaw_cli_reply_text(const util::Json& payloads, std::size_t& cursor);

// What the clock says when the text was saved but not typed.
std::string terminal_bridge_message(std::string_view language, std::string_view failure);

}  // namespace vantrel::lan_realtime
