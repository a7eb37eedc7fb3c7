#pragma once
// OpenAI Realtime as a fake on 127.0.0.1 (the http_peer kit): a WebSocket on
// "/v1/realtime" that logs the handshake and every message it receives, and
// answers a voice turn the way a test scripts it once "response.create"
// arrives. Its events are built here with its own Base64.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

inline constexpr const char* kRealtimeSimPath = "/v1/realtime";

// One thing the fake does after "response.create".
struct RealtimeSimStep {
    enum Kind { text, binary, close } kind = text;
    std::string data;

    static RealtimeSimStep event(const nlohmann::json& j) { return {text, j.dump()}; }
};

// The events of a reply: the user transcript, the reply transcript, the
// audio in deltas of at most `delta_bytes`, and response.done with `status`.
std::vector<RealtimeSimStep> realtime_sim_reply(const std::string& user, const std::string& reply,
                                                const std::string& pcm24k, const std::string& status = "completed",
                                                std::size_t delta_bytes = 24000);
nlohmann::json realtime_sim_delta(const std::string& pcm24k);

struct RealtimeSimConnection {
    std::vector<std::pair<std::string, std::string>> handshake_headers;  // as sent, in order
    std::string target;
    std::vector<std::string> messages;  // text messages received, in order
    bool closed = false;
};

class RealtimeSim {
public:
    RealtimeSim();
    ~RealtimeSim();
    RealtimeSim(const RealtimeSim&) = delete;
    RealtimeSim& operator=(const RealtimeSim&) = delete;

    std::uint16_t port() const;
    std::string api_base() const;  // "http://127.0.0.1:<port>/v1"

    // Sent at once when a connection opens (default: one "session.created").
    void set_greeting(std::vector<RealtimeSimStep> steps);
    // Sent after "response.create" (default: a short reply; empty: silence).
    void set_reply(std::vector<RealtimeSimStep> steps);

    std::vector<RealtimeSimConnection> connections() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

}  // namespace vantrel::sim
