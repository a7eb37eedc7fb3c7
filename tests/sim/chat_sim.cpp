/*
 * Answers a chat client's HTTP requests from an in-memory state that a test can change while the
 * server runs. The constructor installs a single fallback handler on the HTTP peer; it locks the
 * state and calls route, which checks the key, matches method and path, and builds the JSON reply.
 * The setters for models, capabilities, replies and key take the same lock, so a request sees each
 * change whole or not at all. Faults, delays and the request log bypass this state and go straight
 * to the peer.
 */
#include "sim/chat_sim.hpp"

#include <mutex>

namespace vantrel::sim {

using nlohmann::json;

// Owned jointly by ChatSim and the peer's handler. The methods here don't lock: the caller must
// hold the mutex, which isn't recursive, so locking again inside them would deadlock.
struct ChatSim::State {
    mutable std::mutex mutex;
    ChatSimMode mode = ChatSimMode::ollama;
    json models = json::array();
    std::map<std::string, json> capabilities;
    std::string reply = "Hello from the model.";
    // Replaces the whole answer of the compatible chat route only; the native route keeps using
    // reply.
    std::optional<json> reply_json;
    std::optional<std::string> bearer;
    // Advances only when a "choices" answer is built, so the first id is "chatcmpl-1" and a
    // reply_json answer uses up no number.
    int next_id = 1;

    // With no key set, every request passes. Otherwise the header value must match exactly,
    // including the case of "Bearer" and the single space.
    bool authorized(const PeerRequest& req) const {
        if (!bearer) return true;
        auto auth = req.header("Authorization");
        return auth && *auth == "Bearer " + *bearer;
    }

    // Tests may add entries of any shape, so one that isn't an object or has no "name" is skipped.
    bool listed(const std::string& name) const {
        for (const auto& m : models)
            if (m.is_object() && m.contains("name") && m["name"] == name) return true;
        return false;
    }

    static std::string model_of(const json& body) {
        if (body.is_object() && body.contains("model") && body["model"].is_string()) return body["model"];
        return "";
    }

    // The key check comes first, so even an unknown path gets 401 without the right key. In LM
    // Studio mode the native paths match nothing and fall through to the final 404.
    PeerReply route(const PeerRequest& req) {
        const std::string key = req.method + " " + req.path;
        if (!authorized(req))
            return peer_json(json{{"error", {{"message", "Incorrect API key provided"}, {"type", "invalid_request_error"}}}},
                             401);
        const json body = req.parsed_body();
        const bool native = mode == ChatSimMode::ollama;
        if (native && key == "GET /api/tags") return peer_json(json{{"models", models}});
        if (native && key == "POST /api/show") {
            const std::string model = model_of(body);
            if (!listed(model)) return peer_json(json{{"error", "model '" + model + "' not found"}}, 404);
            json out{{"details", {{"format", "gguf"}}}, {"model_info", json::object()}};
            // A model without set capabilities gets no such member, which a client can tell apart
            // from an empty list.
            if (auto it = capabilities.find(model); it != capabilities.end()) out["capabilities"] = it->second;
            return peer_json(out);
        }
        if (native && key == "POST /api/chat") {
            const std::string model = model_of(body);
            // Messages are checked before the model, so a body lacking both gets 400 and not 404.
            if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
                return peer_json(json{{"error", "messages required"}}, 400);
            if (!listed(model)) return peer_json(json{{"error", "model '" + model + "' not found"}}, 404);
            return peer_json(json{{"model", model},
                                  {"created_at", "2026-01-01T00:00:00Z"},
                                  {"message", {{"role", "assistant"}, {"content", reply}}},
                                  {"done", true}});
        }
        if (key == "GET /v1/models") {
            json data = json::array();
            for (const auto& m : models)
                if (m.is_object() && m.contains("name")) data.push_back(json{{"id", m["name"]}, {"object", "model"}});
            return peer_json(json{{"object", "list"}, {"data", data}});
        }
        // Unlike the native route, this one doesn't look the model up: any name is accepted and
        // echoed back, and a missing one becomes "".
        if (key == "POST /v1/chat/completions") {
            if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
                return peer_json(json{{"error", {{"message", "messages required"}}}}, 400);
            if (reply_json) return peer_json(*reply_json);
            return peer_json(json{{"id", "chatcmpl-" + std::to_string(next_id++)},
                                  {"object", "chat.completion"},
                                  {"model", model_of(body)},
                                  {"choices", json::array({json{{"index", 0},
                                                                {"message", {{"role", "assistant"}, {"content", reply}}},
                                                                {"finish_reason", "stop"}}})}});
        }
        return peer_json(json{{"error", "not found"}}, 404);
    }
};

ChatSim::ChatSim(ChatSimMode mode) : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>()) {
    state_->mode = mode;
    // The handler captures its own shared_ptr, so the state lives at least as long as the handler
    // does.
    peer_->fallback([s = state_](const PeerRequest& req) {
        std::lock_guard lock(s->mutex);
        return s->route(req);
    });
}

ChatSim::~ChatSim() = default;

std::uint16_t ChatSim::port() const { return peer_->port(); }
std::string ChatSim::base_url() const { return peer_->base_url(); }

void ChatSim::add_model(const std::string& name, std::int64_t size) {
    add_model_entry(json{{"name", name}, {"model", name}, {"size", size}, {"digest", "sha256:0"}});
}

void ChatSim::add_model_entry(json entry) {
    std::lock_guard lock(state_->mutex);
    state_->models.push_back(std::move(entry));
}

void ChatSim::clear_models() {
    std::lock_guard lock(state_->mutex);
    state_->models = json::array();
}

void ChatSim::set_capabilities(const std::string& model, json capabilities) {
    std::lock_guard lock(state_->mutex);
    state_->capabilities[model] = std::move(capabilities);
}

void ChatSim::set_reply(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::move(text);
}

void ChatSim::set_reply_json(json body) {
    std::lock_guard lock(state_->mutex);
    state_->reply_json = std::move(body);
}

void ChatSim::require_bearer(std::string key) {
    std::lock_guard lock(state_->mutex);
    state_->bearer = std::move(key);
}

void ChatSim::set_status(const std::string& method, const std::string& path, int status, std::string body) {
    peer_->set_fault(method, path, PeerFault{.status = status, .body = std::move(body)});
}

void ChatSim::set_delay(const std::string& method, const std::string& path, int delay_ms) {
    peer_->set_fault(method, path, PeerFault{.delay_ms = delay_ms});
}

void ChatSim::set_fault(const std::string& method, const std::string& path, PeerFault fault) {
    peer_->set_fault(method, path, std::move(fault));
}

HttpPeer& ChatSim::peer() { return *peer_; }
std::vector<PeerRequest> ChatSim::requests() const { return peer_->requests(); }
std::vector<PeerRequest> ChatSim::requests(const std::string& method, const std::string& path) const {
    return peer_->requests(method, path);
}
std::size_t ChatSim::count(const std::string& method, const std::string& path) const {
    return peer_->count(method, path);
}

}  // namespace vantrel::sim
