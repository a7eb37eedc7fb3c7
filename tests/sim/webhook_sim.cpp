/*
 * Runs an HTTP peer whose single fallback handler builds each answer from a small state guarded by
 * a mutex. The setters write that state under the same lock, so a test can change the answer while
 * the peer is serving.
 */
#include "sim/webhook_sim.hpp"

#include <mutex>

namespace vantrel::sim {

struct WebhookSim::State {
    mutable std::mutex mutex;
    int status = 200;
    std::optional<std::string> location;
};

WebhookSim::WebhookSim() : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>()) {
    // The lambda owns a share of the state, so the state outlives the handler that reads it.
    peer_->fallback([s = state_](const PeerRequest&) {
        std::lock_guard lock(s->mutex);
        PeerReply reply;
        reply.body = "{}";
        if (s->location) {
            reply.status = 302;
            reply.headers.emplace_back("Location", *s->location);
        } else {
            reply.status = s->status;
        }
        return reply;
    });
}

WebhookSim::~WebhookSim() = default;

std::string WebhookSim::url() const { return peer_->base_url() + "/hook"; }
std::string WebhookSim::base_url() const { return peer_->base_url(); }

void WebhookSim::set_status(int status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
}

// A stored location takes precedence over the status, and no method clears it.
void WebhookSim::redirect_to(std::string location) {
    std::lock_guard lock(state_->mutex);
    state_->location = std::move(location);
}

std::vector<PeerRequest> WebhookSim::requests() const { return peer_->requests(); }
std::size_t WebhookSim::count() const { return peer_->requests().size(); }

}  // namespace vantrel::sim
