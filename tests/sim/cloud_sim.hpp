#pragma once
// A fake of the maker's cloud on 127.0.0.1 (a free port), written from the
// request and reply descriptions of the account, sign-in, voucher, studio and
// provider endpoints. It keeps accounts, sessions and vouchers, logs every
// request with its headers, and has switches for the faults tests need:
// any status or body on a route, a reply held back (a hanging cloud), a
// connection dropped, demo sign-in on or off, an expired session.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

using CloudRequestRecord = PeerRequest;
using CloudReply = PeerReply;

// Replaces a route's normal behaviour. The delay comes first (a long one is
// a hanging cloud; it ends when the fake is destroyed), then the gate, then
// a dropped connection, then the status/body replacement.
struct CloudFault {
    int delay_ms = 0;
    bool close_before_reply = false;
    std::optional<int> status{};
    std::optional<std::string> body{};
    int times = -1;  // requests it hits; -1: all
    std::optional<ReplyGate> gate{};  // after the delay, the answer waits until the test opens it
};

struct CloudAccount {
    std::string id;
    std::string email;
    std::string password;
    std::string display_name;
    std::int64_t balance = 0;
    nlohmann::json devices = nlohmann::json::array();
};

class CloudSim {
public:
    CloudSim();
    ~CloudSim();
    CloudSim(const CloudSim&) = delete;
    CloudSim& operator=(const CloudSim&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    // A loopback address where nothing listens: every connection is refused.
    static std::string unreachable_base_url();

    // Accounts and sessions. A session token maps to an account's e-mail.
    void add_account(CloudAccount account);
    std::optional<CloudAccount> account(const std::string& email) const;
    void add_session(const std::string& token, const std::string& email);
    void expire_session(const std::string& token);
    // The e-mail of the demo account; demo sign-in hands out sessions for it.
    void set_demo_login(bool enabled);
    static constexpr const char* kDemoEmail = "demo@vantrel.test";
    // Vouchers: code -> credits added.
    void add_voucher(const std::string& code, std::int64_t credits);
    // The code e-mailed by send-code (every address gets the same one).
    static constexpr const char* kEmailCode = "424242";
    // The body of GET /api/v1/cloud/providers.
    void set_providers_reply(nlohmann::json reply);
    // POST /api/v1/cloud/asr: a body with decodable "audio_b64", "format"
    // "wav" and a "language" costs one credit and gets this text and
    // provider (no provider member when empty) with the new balance; a
    // balance of 0 gets 402.
    void set_asr_reply(std::string text, std::string provider);
    // POST /api/v1/cloud/chat: a body with a string "message" costs one
    // credit and gets this reply with the new balance; a balance of 0 gets 402.
    void set_chat_reply(std::string text);
    // The chat's other reply forms: a body object in place of the built-in one
    // (the credit is charged all the same) and an "x-credits-remaining" value.
    // A body with a "messages" list is served like one with "message".
    void set_chat_reply_body(std::optional<nlohmann::json> body);
    void set_chat_credits_header(std::optional<std::string> value);
    // Every ASR upload's WAV as the fake read it (format 1 only).
    struct AsrUpload {
        std::uint32_t rate = 0;
        std::uint64_t samples = 0;
        bool operator==(const AsrUpload&) const = default;
    };
    std::vector<AsrUpload> asr_uploads() const;

    void set_fault(const std::string& method, const std::string& path, CloudFault fault);
    void clear_faults();
    // A route's answer written by the test (replaces the built-in one).
    using Handler = std::function<CloudReply(const CloudRequestRecord&)>;
    void set_handler(const std::string& method, const std::string& path, Handler handler);

    // The listener itself (heads-only logging for benchmarks, WebSocket routes).
    HttpPeer& peer();

    std::vector<CloudRequestRecord> requests() const;
    std::vector<CloudRequestRecord> requests(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;
    void clear_requests();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpPeer> peer_;  // after the state: it stops first
};

}  // namespace vantrel::sim
