#pragma once
// The clock's sealed intercom face on 127.0.0.1: the intercom POST route,
// the LAN state route (for the pairing challenge) and the local-talk
// WebSocket, on one listener of its own (the http_peer kit).
//
// It holds the pairing key and challenge and opens and seals envelopes with
// its own code (OpenSSL directly, its own hex and Base64 handling), so a
// fault in the application's sealing can't hide on both sides. It answers
// `local_talk_pull` from a recording the test sets, and the tts_begin /
// tts_chunk / tts_play sequence into a reply buffer, and it can misbehave in
// the ways a test asks for.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"
#include "sim/task_sim.hpp"

namespace vantrel::sim {

// What the next answers do instead of the normal thing; each queued fault
// hits one request.
enum class IntercomFault {
    wrong_label,                  // answer sealed with the request label
    other_nonce,                  // answer bound to another request's nonce
    upper_nonce,                  // answer nonce in upper-case hex
    bad_base64,                   // answer data not Base64
    unauthorized_new_challenge,   // HTTP: rotate the challenge and answer 401
    unauthorized_same_challenge,  // HTTP: answer 401, challenge unchanged
    ping_first,                   // WebSocket: a ping before the answer
    binary_answer,                // WebSocket: the answer as a binary message
    close,                        // WebSocket: a close message instead of an answer
    silence,                      // no answer (HTTP: hold the reply 6 s)
};

struct IntercomRecord {
    std::string transport;  // "http" or "ws"
    nlohmann::json command;
    std::string challenge;  // the challenge it was sealed with
};

class IntercomSim {
public:
    IntercomSim();
    ~IntercomSim();
    IntercomSim(const IntercomSim&) = delete;
    IntercomSim& operator=(const IntercomSim&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>/"
    std::string pairing_key() const;  // 64 lower-case hex digits
    std::string challenge() const;
    // A new random challenge; requests sealed with the old one are refused.
    void rotate_challenge();

    void push_fault(IntercomFault fault);
    // Rewrites the clock's answer to a command before it is sealed.
    using AnswerHook = std::function<void(const nlohmann::json& command, nlohmann::json& answer)>;
    void set_answer_hook(AnswerHook hook);

    // The recording `local_talk_pull` hands out in pieces of up to 960 bytes.
    void set_recording(std::uint64_t seq, std::vector<std::uint8_t> pcm);
    // The reply clip as assembled from tts_chunk, and whether tts_play came.
    std::vector<std::uint8_t> reply_clip() const;
    bool reply_played() const;

    // The task screens' side of this face, under the simulator's lock.
    void with_tasks(const std::function<void(TaskDesk&)>& fn);

    // Every command opened, in order.
    std::vector<IntercomRecord> records() const;
    std::size_t intercom_posts() const;      // POSTs received, opened or not
    std::size_t state_reads() const;         // GETs of the LAN state
    std::size_t ws_connections() const;      // WebSocket handshakes accepted

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

}  // namespace vantrel::sim
