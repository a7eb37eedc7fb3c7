#pragma once
// The simulated clock's LAN face: its HTTP API on 127.0.0.1 (a free port),
// answering from the shared ClockModel, with a log of every request (all
// headers as received, Host included) and switches for the faults a test
// needs: any status, a non-JSON or oversize body, a slow reply, a connection
// closed before or during the reply.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/clock_model.hpp"
#include "sim/http_peer.hpp"

namespace vantrel::sim {

using LanRequestRecord = PeerRequest;
using LanReply = PeerReply;

// What a route does instead of its normal answer. Fields combine: the delay
// comes first, then the gate, then a close, then the status/body replacement.
struct LanFault {
    int delay_ms = 0;                   // wait before answering
    bool close_before_reply = false;    // drop the connection, answer nothing
    bool close_mid_body = false;        // announce the full length, send half, drop
    std::optional<int> status{};        // answer this status
    std::optional<std::string> body{};  // answer this body (not necessarily JSON)
    std::size_t oversize_bytes = 0;     // answer a body of this many bytes
    int times = -1;                     // how many requests it hits; -1: all
    std::optional<ReplyGate> gate{};    // after the delay, the answer waits until the test opens it
};

class LanHttpSim {
public:
    explicit LanHttpSim(ClockModelPtr model);
    ~LanHttpSim();
    LanHttpSim(const LanHttpSim&) = delete;
    LanHttpSim& operator=(const LanHttpSim&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Faults per route; `method` "*" matches any method.
    void set_fault(const std::string& method, const std::string& path, LanFault fault);
    void clear_faults();
    // A route's answer written by the test (replaces the built-in one).
    using Handler = std::function<LanReply(const LanRequestRecord&, ClockModel&)>;
    void set_handler(const std::string& method, const std::string& path, Handler handler);
    // The clock takes a POST to `path` and turns it down in its answer:
    // 200 {"ok":false,"error":<error>}, as a busy clock does.
    void decline_post(const std::string& path, const std::string& error);

    HttpPeer& peer();  // the listener itself (heads-only logging for benchmarks)

    std::vector<LanRequestRecord> requests() const;
    std::size_t count(const std::string& method, const std::string& path) const;
    void clear_requests();

private:
    ClockModelPtr model_;
    std::unique_ptr<HttpPeer> peer_;
};

// The JSON documents of the built-in routes (the caller holds model.mutex).
nlohmann::json sim_agent_state_json(const ClockModel& model);
nlohmann::json sim_status_json(const ClockModel& model);
nlohmann::json sim_ota_slots_json(const ClockModel& model);
nlohmann::json sim_lan_state_json(const ClockModel& model);

}  // namespace vantrel::sim
