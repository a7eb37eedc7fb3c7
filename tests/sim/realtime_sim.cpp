/*
 * Scripts a WebSocket peer: opening a connection logs its handshake and plays the greeting, and a
 * text message is logged and, if it asks for a response, answered with the reply steps. The
 * callbacks share one State, whose mutex guards the scripts, the connection log and the map from
 * socket to log entry. Scripts are copied under the lock and played after it is released, so a
 * test can change them or read the log while a send is under way.
 */
#include "sim/realtime_sim.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "sim/sim_codec.hpp"

namespace vantrel::sim {

using nlohmann::json;

struct RealtimeSim::State {
    mutable std::mutex mutex;
    std::vector<RealtimeSimStep> greeting = {RealtimeSimStep::event({{"type", "session.created"}})};
    std::vector<RealtimeSimStep> reply = realtime_sim_reply("hello", "hi there", std::string(4800, '\x01'));
    std::vector<RealtimeSimConnection> connections;
    // Holds indices, not pointers, because connections may move its elements as it grows. Closing
    // removes the socket here but keeps the log entry.
    std::map<const PeerSocket*, std::size_t> open;  // socket -> its entry

    // Call with the mutex held. at() throws for a socket that is not open, and the reference holds
    // only until the next connection is added.
    RealtimeSimConnection& of(const PeerSocket& socket) { return connections[open.at(&socket)]; }
};

namespace {

// A close step ends the script; steps after it are not played.
void play(PeerSocket& socket, const std::vector<RealtimeSimStep>& steps) {
    for (const auto& s : steps) {
        switch (s.kind) {
            case RealtimeSimStep::text: socket.send_text(s.data); break;
            case RealtimeSimStep::binary: socket.send_binary(s.data); break;
            case RealtimeSimStep::close: socket.close(); return;
        }
    }
}

}  // namespace

json realtime_sim_delta(const std::string& pcm24k) {
    return {{"type", "response.output_audio.delta"}, {"delta", sim_base64_encode(pcm24k)}};
}

std::vector<RealtimeSimStep> realtime_sim_reply(const std::string& user, const std::string& reply,
                                                const std::string& pcm24k, const std::string& status,
                                                std::size_t delta_bytes) {
    std::vector<RealtimeSimStep> out;
    out.push_back(RealtimeSimStep::event(
        {{"type", "conversation.item.input_audio_transcription.completed"}, {"transcript", user}}));
    out.push_back(RealtimeSimStep::event({{"type", "response.output_audio_transcript.done"}, {"transcript", reply}}));
    // 50000 bytes at the default size become deltas of 24000, 24000 and 2000; empty audio gives
    // none. delta_bytes must be above 0, or off never advances.
    for (std::size_t off = 0; off < pcm24k.size(); off += delta_bytes)
        out.push_back(RealtimeSimStep::event(realtime_sim_delta(pcm24k.substr(off, delta_bytes))));
    out.push_back(RealtimeSimStep::event({{"type", "response.done"}, {"response", {{"status", status}}}}));
    return out;
}

RealtimeSim::RealtimeSim() : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>()) {
    // The callbacks hold their own shared_ptr rather than `this`, so State lives as long as they
    // do.
    auto state = state_;
    PeerWebSocket ws;
    ws.max_message = 8u << 20;
    ws.on_open = [state](PeerSocket& socket) {
        std::vector<RealtimeSimStep> greeting;
        {
            std::lock_guard lock(state->mutex);
            RealtimeSimConnection c;
            c.handshake_headers = socket.handshake().headers;
            c.target = socket.handshake().target;
            // Taken before the push_back, so the size is the new entry's index.
            state->open[&socket] = state->connections.size();
            state->connections.push_back(std::move(c));
            greeting = state->greeting;
        }
        play(socket, greeting);
    };
    ws.on_message = [state](PeerSocket& socket, const std::string& data, bool binary) {
        if (binary) return;
        std::vector<RealtimeSimStep> reply;
        {
            std::lock_guard lock(state->mutex);
            // Logged before parsing, so text that is not JSON shows up in the log too.
            state->of(socket).messages.push_back(data);
            const json j = json::parse(data, nullptr, false);
            if (!j.is_object() || j.value("type", "") != "response.create") return;
            reply = state->reply;
        }
        play(socket, reply);
    };
    ws.on_close = [state](PeerSocket& socket) {
        std::lock_guard lock(state->mutex);
        state->of(socket).closed = true;
        state->open.erase(&socket);
    };
    peer_->websocket(kRealtimeSimPath, std::move(ws));
}

RealtimeSim::~RealtimeSim() = default;

std::uint16_t RealtimeSim::port() const { return peer_->port(); }
std::string RealtimeSim::api_base() const { return peer_->base_url() + "/v1"; }

void RealtimeSim::set_greeting(std::vector<RealtimeSimStep> steps) {
    std::lock_guard lock(state_->mutex);
    state_->greeting = std::move(steps);
}

void RealtimeSim::set_reply(std::vector<RealtimeSimStep> steps) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::move(steps);
}

std::vector<RealtimeSimConnection> RealtimeSim::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

}  // namespace vantrel::sim
