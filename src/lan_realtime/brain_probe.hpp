#pragma once
// What the settings page learns of the LAN voice server and the local brains
// (the status record, OpenClaw's configuration, the Ollama server) and its
// one-prompt test of a brain.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lan_realtime/lan_context.hpp"
#include "lan_realtime/lan_status.hpp"
#include "lan_realtime/local_brains.hpp"
#include "util/json.hpp"

namespace vantrel::lan_realtime {

inline constexpr std::string_view kBrainPingPrompt = "Ping! Confirm in one short sentence that you are connected.";

// The status: the listener's state, OpenClaw (configuration, command-line
// agent, gateway probe) and the Ollama server probe, both probes at once.
// Never fails.
boost::asio::awaitable<LanRealtimeStatus> probe_local_brains(LanRealtimeContext ctx);
// The same from a thread of the blocking pool: runs on the context's runtime.
LanRealtimeStatus probe_local_brains_blocking(const LanRealtimeContext& ctx);

// ~/.openclaw/openclaw.json.
std::filesystem::path openclaw_config_file();

// lan_status, openclaw_config_found, openclaw_config_path,
// openclaw_detected_port, openclaw_cli_path, openclaw_agent_id,
// ollama_model, terminal_target, in this order.
Result<util::OrderedJson> local_brain_probe_json(const LanRealtimeStatus& status, const OpenClawConfig& config,
                                                 const settings::DesktopSettings& settings);

struct BrainChatTest {
    bool ok = false;
    std::string brain_requested;
    std::string brain_used;
    std::string reply;
    std::uint64_t latency_ms = 0;
    std::optional<std::string> error;
};
// The brain argument (trimmed, lower-cased) or the stored target as it is;
// the prompt (trimmed) or the ping. Blocking: the brain's whole answer.
BrainChatTest test_local_brain_chat(const settings::DesktopSettings& settings, const std::optional<std::string>& brain,
                                    const std::optional<std::string>& prompt, const LocalBrainLimits& limits = {});
util::OrderedJson brain_chat_test_json(const BrainChatTest& test);

}  // namespace vantrel::lan_realtime
