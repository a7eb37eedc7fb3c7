#pragma once
// A fake chat model server on 127.0.0.1, written from the request and reply
// descriptions of the routes the desktop uses: Ollama's native interface
// (GET /api/tags, POST /api/show, POST /api/chat) and the OpenAI-compatible
// chat completions route (POST /v1/chat/completions, GET /v1/models) that
// OpenAI, LM Studio, Ollama and the OpenClaw gateway all serve. Each test sets the models, their
// capabilities, the reply, a status or delay per route and a required bearer
// key; the LM Studio mode has no native routes. Every request is logged.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

enum class ChatSimMode {
    ollama,     // native routes and the compatible ones
    lm_studio,  // the compatible routes only
};

class ChatSim {
public:
    explicit ChatSim(ChatSimMode mode = ChatSimMode::ollama);
    ~ChatSim();
    ChatSim(const ChatSim&) = delete;
    ChatSim& operator=(const ChatSim&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // A local model as /api/tags lists it (size in bytes).
    void add_model(const std::string& name, std::int64_t size = 4'700'000'000);
    // Any element of the "models" list, as the test writes it.
    void add_model_entry(nlohmann::json entry);
    void clear_models();
    // What /api/show answers as "capabilities" for the model; unset: no
    // such member.
    void set_capabilities(const std::string& model, nlohmann::json capabilities);
    // The assistant's text in every chat reply.
    void set_reply(std::string text);
    // The whole answer of the compatible chat route (an OpenClaw gateway's
    // other reply forms); unset: the usual "choices" answer with the reply.
    void set_reply_json(nlohmann::json body);
    // Requests without "Authorization: Bearer <key>" get 401.
    void require_bearer(std::string key);

    // Per route ("POST", "/api/chat"): a status with a body, or a delay.
    void set_status(const std::string& method, const std::string& path, int status, std::string body = "{}");
    void set_delay(const std::string& method, const std::string& path, int delay_ms);
    void set_fault(const std::string& method, const std::string& path, PeerFault fault);

    HttpPeer& peer();
    std::vector<PeerRequest> requests() const;
    std::vector<PeerRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

}  // namespace vantrel::sim
