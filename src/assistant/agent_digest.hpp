#pragma once
// A coding agent's news turned into one short update in the voice of the
// persona bound to that agent: what happened and, when the agent waits for
// approval, what the user is asked to allow. The brain writes it; fixed
// lines stand in when no brain answers. The update goes to the assistant
// feed and the page; a confirmation may be spoken on the clock or here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/event_sink.hpp"
#include "runtime/runtime.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "state/app_state.hpp"

namespace vantrel::assistant {

struct AgentDigestRequest {
    std::string agent;
    std::string repo;
    std::string session_id;
    std::string event;
    std::string tool;
    std::string command;
    std::string summary;
    std::string detail;
    bool needs_confirmation = false;
    bool finished = false;
    bool silent = false;  // the clock is muted or in dark-quiet mode
};

struct AgentDigest {
    std::string digest;
    std::optional<std::string> confirm_prompt;
    std::string source;  // the brain's label or "offline-template"
    std::optional<std::int64_t> credits;

    bool operator==(const AgentDigest&) const = default;
};

inline constexpr std::string_view kOfflineDigestSource = "offline-template";

// The fixed lines in the UI language ("zh-CN", "zh-TW", else English).
AgentDigest offline_digest_text(std::string_view language, std::string_view nickname,
                                const AgentDigestRequest& request);

// The brain's system prompt and user message for the request.
std::string agent_digest_system_prompt(const settings::CharacterProfile& persona, std::string_view language);
std::string agent_digest_user_message(const AgentDigestRequest& request);

// What the digest turn works with; copies taken by the watch loop.
struct AgentDigestTurn {
    platform::EventSink app;
    std::shared_ptr<state::AppState> state;
    settings::DesktopSettings settings;
    settings::CharacterStore characters;
    AgentDigestRequest request;
    std::string avatar_id;  // the character the clock shows
    bool connected = false;
    bool audio_ready = false;
};

// The whole turn: brain or offline lines, the feed item and its event, and
// the spoken confirmation when the settings allow it. Every failure ends it
// quietly. Blocking.
void agent_digest_turn_blocking(const AgentDigestTurn& turn);

// The same on the blocking pool, for the watch loop to start and forget.
boost::asio::awaitable<void> assistant_agent_digest_turn(runtime::Runtime& runtime, AgentDigestTurn turn);

}  // namespace vantrel::assistant
