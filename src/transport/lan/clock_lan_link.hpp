#pragma once
// The sealed link to the clock's local-talk and intercom features.
//
// Every command is sealed with AES-256-GCM under the per-clock pairing key.
// The associated data binds a request to the clock's current pairing
// challenge and an answer to the nonce of the request it answers, so an
// answer can neither be replayed onto another request nor be a reflected
// request. Commands travel as an HTTP POST on the LAN-link client or, when
// the clock keeps a WebSocket open, over the one application-wide socket
// (`lan_ws_session`). All calls block; run them on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/lan/lan_link.hpp"
#include "transport/lan/clock_url.hpp"
#include "transport/lan/lan_address.hpp"
#include "util/aes_gcm.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport::lan {

// Associated-data labels, fixed by the clock firmware: one for requests
// (followed by the pairing challenge), one for answers (followed by the
// request's nonce text).
inline constexpr std::string_view kIntercomRequestLabel = "vantrel-local-intercom-request";
inline constexpr std::string_view kIntercomAnswerLabel = "vantrel-local-intercom-response";
static_assert(kIntercomRequestLabel.size() == 30);
static_assert(kIntercomAnswerLabel.size() == 31);

// Largest command plaintext (compact JSON) the clock accepts.
inline constexpr std::size_t kIntercomCommandMaxBytes = 8192;
// Largest WebSocket message and frame in either direction.
inline constexpr std::size_t kLanWsMessageMaxBytes = 16384;

inline constexpr std::string_view kLocalIntercomPath = "/api/v1/parlo/local-intercom";
inline constexpr std::string_view kLocalTalkWsPath = "/api/local-talk/ws";

inline constexpr std::chrono::milliseconds kLanWsConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kLanWsStepTimeout{4000};
inline constexpr std::int64_t kLanChallengeRefreshTimeoutMs = 4000;

// 64 lower-case hexadecimal characters, high digit first, as 32 key bytes.
// Anything else (upper-case digits included) gives none.
std::optional<util::AesGcmKey> parse_clock_pairing_key(std::string_view text);

// The sealed message in both directions: `nonce` is 24 lower-case hex
// digits, `data` standard Base64 of the ciphertext followed by the tag.
struct LocalIntercomEnvelope {
    std::string nonce;
    std::string data;
    bool operator==(const LocalIntercomEnvelope&) const = default;
};

// Compact {"nonce": ..., "data": ...}, in that member order.
std::string write_local_intercom_envelope(const LocalIntercomEnvelope& envelope);
// An object with both members as texts (other members ignored), or a
// two-element array [nonce, data]. The error text names the fault only
// generally; callers replace it with their own.
Result<LocalIntercomEnvelope> read_local_intercom_envelope(const util::Json& value);

// Whether the shared slot (`LanLink::lan_ws_session`) holds an open
// socket; waits for a running exchange.
bool lan_ws_session_is_open(LanWsSessionSlot& slot);

// One per local-talk operation, owned by its caller. The key is wiped when
// the link goes.
struct ClockLanLink {
    util::AesGcmKey key{};
    ClockUrl base;
    std::string challenge;
    // Absent: HTTP mode. Present: WebSocket mode on the application's one
    // kept socket.
    std::shared_ptr<LanWsSessionSlot> ws_slot;

    ClockLanLink() = default;
    ClockLanLink(const ClockLanLink&) = default;
    ClockLanLink& operator=(const ClockLanLink&) = default;
    ClockLanLink(ClockLanLink&&) = default;
    ClockLanLink& operator=(ClockLanLink&&) = default;
    ~ClockLanLink();
};

// Errors: "Invalid clock LAN pairing key", "Clock LAN pairing challenge
// unavailable", and the texts of parse_clock_lan_address. Nothing is sent.
Result<ClockLanLink> open_clock_lan_link(std::string_view base_url, std::string_view pairing_key,
                                         std::string_view challenge, const LanAddressPolicy& policy = {});

// Associated data of a request (label + challenge) and of its answer
// (label + the request's nonce text).
std::string intercom_request_aad(std::string_view challenge);
std::string intercom_answer_aad(std::string_view request_nonce);

Result<LocalIntercomEnvelope> seal_intercom_request(const ClockLanLink& link, const util::Json& command);
Result<util::Json> open_intercom_reply(const ClockLanLink& link, std::string_view associated_data,
                                       const LocalIntercomEnvelope& envelope);

// A deadline over several exchanges and the text reported when it passes
// while a step is waiting. Each step's own limits still apply within it.
struct LanDeadline {
    std::chrono::steady_clock::time_point at;
    std::string timeout_text;
};
// The local-talk recording pull's 30 s over all its LAN exchanges.
LanDeadline local_talk_timeout_30s();

struct IntercomPost {
    util::HttpResponse reply;
    std::string nonce;
};

// Seals the command and POSTs it to the intercom endpoint. Errors: the
// sealing texts, "Clock LAN request failed".
Result<IntercomPost> post_intercom_envelope(const ClockLanLink& link, const util::HttpClient& client,
                                            const util::Json& command, const LanDeadline* deadline = nullptr);

// One sealed exchange: the clock's opened answer. In HTTP mode a 401 leads
// to one challenge refresh from the clock's LAN state and, when the
// challenge changed, one more POST (the link keeps the new challenge). In
// WebSocket mode the shared socket is reused while its URL matches and
// dropped after any failure. Nothing is retried beyond that.
Result<util::Json> clock_lan_ws_exchange(ClockLanLink& link, const util::HttpClient& client,
                                         const util::Json& command, const LanDeadline* deadline = nullptr);

}  // namespace vantrel::transport::lan
