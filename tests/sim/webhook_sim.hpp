#pragma once
// A note webhook's receiving end on 127.0.0.1: logs every request (head and
// body), answers any status the test sets, or redirects to another address.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

class WebhookSim {
public:
    WebhookSim();
    ~WebhookSim();
    WebhookSim(const WebhookSim&) = delete;
    WebhookSim& operator=(const WebhookSim&) = delete;

    // "http://127.0.0.1:<port>/hook": the address a test configures.
    std::string url() const;
    std::string base_url() const;

    // The status every request gets (200 unless set), with an empty JSON body.
    void set_status(int status);
    // Every request gets 302 with this Location.
    void redirect_to(std::string location);

    std::vector<PeerRequest> requests() const;
    std::size_t count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

}  // namespace vantrel::sim
