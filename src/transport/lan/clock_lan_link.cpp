/*
 * Exchanges encrypted commands with a clock and opens its encrypted answers. A command is sealed
 * into an envelope of nonce and data, sent, and the reply envelope is opened against the nonce of
 * that request. The link's ws_slot selects the transport: a POST that can renew the challenge once
 * after a 401, or one kept socket shared under the session's mutex. Links come from
 * open_clock_lan_link, which checks key, challenge and address before a command is sealed. An
 * optional deadline is passed down through the steps, shortens their waits and replaces their
 * error text once it has passed.
 */
#include "transport/lan/clock_lan_link.hpp"

#include <algorithm>
#include <mutex>

#include <openssl/crypto.h>

#include "transport/link/clock_replies.hpp"
#include "transport/lan/lan_link_client.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"
#include "util/ws_client.hpp"

namespace vantrel::transport::lan {

using Clock = std::chrono::steady_clock;
using util::Json;

namespace {

Error deadline_error(const LanDeadline& d) { return make_error(d.timeout_text); }

// No deadline means nothing can pass, so null gives false and deadline_error is only reached with
// a real one.
bool deadline_passed(const LanDeadline* d) { return d && Clock::now() >= d->at; }

// A failure of a step that was waiting when the overall deadline passed is
// reported as the deadline's time-out.
Error step_error(const LanDeadline* d, std::string text) {
    if (deadline_passed(d)) return deadline_error(*d);
    return make_error(std::move(text));
}

// Milliseconds left before the deadline, capped at `cap`; at least 1. Rounded
// up so a step cut short by it ends after the deadline, not just before, and
// reports the deadline's text.
std::int64_t capped_ms(const LanDeadline* d, std::int64_t cap) {
    if (!d) return cap;
    // With 250.3 ms left and a cap of 4000 this gives 251 + 1 = 252. A deadline missed by 10 ms
    // gives -9, which the clamp lifts to 1. The cap itself must be at least 1, as std::clamp needs
    // its bounds in order.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(d->at - Clock::now()).count() + 1;
    return std::clamp<std::int64_t>(left, 1, cap);
}

Clock::time_point earlier(Clock::time_point t, const LanDeadline* d) { return d ? std::min(t, d->at) : t; }

}  // namespace

// --- keys and envelopes ------------------------------------------------------

std::optional<util::AesGcmKey> parse_clock_pairing_key(std::string_view text) {
    return util::parse_lower_hex<util::kAesGcmKeyBytes>(text);
}

std::string write_local_intercom_envelope(const LocalIntercomEnvelope& envelope) {
    std::string out;
    // The fixed characters {"nonce":"","data":""} take 22 of the 24 spare bytes, and neither hex
    // nor Base64 needs escaping, so one allocation holds the whole message.
    out.reserve(std::max<std::size_t>(128, envelope.nonce.size() + envelope.data.size() + 24));
    // The ordered type keeps the order of insertion; one that sorts its keys would write "data"
    // before "nonce".
    util::OrderedJson j;
    j["nonce"] = envelope.nonce;
    j["data"] = envelope.data;
    out += util::dump_json(j);
    return out;
}

Result<LocalIntercomEnvelope> read_local_intercom_envelope(const Json& value) {
    if (value.is_object()) {
        const auto nonce = value.find("nonce");
        const auto data = value.find("data");
        // An object with a missing member fails here and is not tried as the array form.
        if (nonce == value.end() || data == value.end()) return make_error("envelope member missing");
        if (!nonce->is_string() || !data->is_string()) return make_error("envelope member is not a text");
        return LocalIntercomEnvelope{nonce->get<std::string>(), data->get<std::string>()};
    }
    if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string())
        return LocalIntercomEnvelope{value[0].get<std::string>(), value[1].get<std::string>()};
    return make_error("not an envelope");
}

// OPENSSL_cleanse is used because a plain overwrite of an object about to end may be optimised
// away. Copying a link copies the key, and each copy wipes its own.
ClockLanLink::~ClockLanLink() { OPENSSL_cleanse(key.data(), key.size()); }

Result<ClockLanLink> open_clock_lan_link(std::string_view base_url, std::string_view pairing_key,
                                         std::string_view challenge, const LanAddressPolicy& policy) {
    auto key = parse_clock_pairing_key(pairing_key);
    if (!key) return make_error("Invalid clock LAN pairing key");
    ClockLanLink link;
    link.key = *key;
    // This wipes the parsed copy. The one in `link` is wiped by its destructor, which also covers
    // the error returns below.
    OPENSSL_cleanse(key->data(), key->size());
    if (!parse_lan_challenge(challenge)) return make_error("Clock LAN pairing challenge unavailable");
    VANTREL_TRY(link.base, parse_clock_lan_address(base_url, policy));
    // The text is kept and not the parsed value, because the associated data is built from these
    // exact characters. ws_slot stays empty, so a new link is in HTTP mode until its caller sets
    // one.
    link.challenge.assign(challenge);
    return link;
}

// Label and challenge are joined without a separator; the label's fixed 30 characters mark where
// the challenge starts.
std::string intercom_request_aad(std::string_view challenge) {
    std::string aad;
    aad.reserve(kIntercomRequestLabel.size() + challenge.size());
    aad.append(kIntercomRequestLabel).append(challenge);
    return aad;
}

// Takes the nonce as the 24 hex characters sent in the envelope, not as the 12 raw bytes.
std::string intercom_answer_aad(std::string_view request_nonce) {
    std::string aad;
    aad.reserve(kIntercomAnswerLabel.size() + request_nonce.size());
    aad.append(kIntercomAnswerLabel).append(request_nonce);
    return aad;
}

Result<LocalIntercomEnvelope> seal_intercom_request(const ClockLanLink& link, const Json& command) {
    util::AesGcmNonce nonce{};
    // Every call draws a new nonce, since AES-GCM loses its protection when a nonce repeats under
    // the same key. If the random source fails, nothing is sealed.
    if (!util::fill_random(nonce)) return make_error("Could not generate clock LAN request nonce");
    std::string buffer;
    buffer.reserve(128);
    try {
        // The strict handler throws on text that is not valid UTF-8, which the catch below turns
        // into an error. The indent of -1 gives the compact form.
        buffer = command.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        return make_error("Invalid clock LAN command");
    }
    // The limit applies to the plaintext: 8192 bytes pass, 8193 do not. With a 16-byte tag the
    // largest command becomes 8208 bytes, or 10944 Base64 characters, so its envelope fits in the
    // 16384 bytes of a socket message.
    if (buffer.size() > kIntercomCommandMaxBytes) return make_error("Clock LAN command exceeds the size limit");
    const Status sealed = util::aes256_gcm_seal_in_place(link.key, nonce, intercom_request_aad(link.challenge), buffer);
    if (!sealed) {
        // Sealing works inside the buffer, so after a failure it may still hold the readable
        // command.
        OPENSSL_cleanse(buffer.data(), buffer.size());
        return make_error("Could not encrypt the clock LAN command");
    }
    return LocalIntercomEnvelope{util::hex_lower(nonce), util::base64_encode(buffer)};
}

Result<Json> open_intercom_reply(const ClockLanLink& link, std::string_view associated_data,
                                 const LocalIntercomEnvelope& envelope) {
    const auto nonce = util::parse_lower_hex<util::kAesGcmNonceBytes>(envelope.nonce);
    if (!nonce) return make_error("Invalid clock LAN response nonce");
    const auto sealed = util::base64_decode(envelope.data);
    if (!sealed) return make_error("Invalid clock LAN response encoding");
    // The content is parsed only after authentication has passed. Associated data built from
    // another request's nonce fails here in the same way as a wrong key.
    auto plain = util::aes256_gcm_open(link.key, *nonce, associated_data, *sealed);
    if (!plain) return make_error("Clock LAN response authentication failed");
    auto value = parse_clock_reply_json(*plain);
    // The text is wiped before the parse result is looked at, so both outcomes are covered.
    OPENSSL_cleanse(plain->data(), plain->size());
    if (!value) return make_error("Invalid authenticated clock LAN reply");
    return std::move(value).value();
}

// The 30 s start with this call. Make one deadline and pass it to every exchange of the transfer;
// a new one for each exchange would give each its own 30 s.
LanDeadline local_talk_timeout_30s() {
    return LanDeadline{Clock::now() + std::chrono::seconds(30), "LAN local talk recording transfer timed out"};
}

// --- HTTP mode ---------------------------------------------------------------

Result<IntercomPost> post_intercom_envelope(const ClockLanLink& link, const util::HttpClient& client,
                                            const Json& command, const LanDeadline* deadline) {
    VANTREL_TRY(LocalIntercomEnvelope envelope, seal_intercom_request(link, command));
    // Checked after sealing and before sending, so a deadline that has already passed sends
    // nothing.
    if (deadline_passed(deadline)) return deadline_error(*deadline);
    util::HttpRequest req;
    req.method = "POST";
    req.url = link.base.join(kLocalIntercomPath);
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = write_local_intercom_envelope(envelope);
    // The client's own limits bound the request; an overall deadline only
    // shortens them.
    if (deadline) req.timeout_ms = capped_ms(deadline, client.options().request_timeout_ms);
    auto sent = client.send(req);
    if (!sent) return step_error(deadline, "Clock LAN request failed");
    // The nonce goes back with the reply because the answer can only be opened with it. The status
    // is left for the caller to judge.
    return IntercomPost{std::move(sent).value(), std::move(envelope.nonce)};
}

namespace {

Result<Json> http_exchange(ClockLanLink& link, const util::HttpClient& client, const Json& command,
                           const LanDeadline* deadline) {
    bool refreshed = false;
    for (;;) {
        // Each round seals the command again, which gives the retry a new nonce and binds it to
        // the renewed challenge. Resending the first envelope would repeat the old challenge.
        VANTREL_TRY(IntercomPost post, post_intercom_envelope(link, client, command, deadline));
        // Once `refreshed` is set, a second 401 goes on to read_clock_lan_reply like other
        // replies, so a command is posted at most twice.
        if (post.reply.status == 401 && !refreshed) {
            // The clock rotated its challenge: read the new one once and
            // try again; the same challenge means the pairing itself failed.
            refreshed = true;
            if (deadline_passed(deadline)) return deadline_error(*deadline);
            auto state = clock_lan_state(client, link.base, capped_ms(deadline, kLanChallengeRefreshTimeoutMs));
            if (!state) return step_error(deadline, state.error().text());
            const Json& s = *state;
            if (s.is_object()) {
                const auto c = s.find("local_talk_lan_challenge");
                if (c != s.end() && c->is_string()) {
                    const auto& text = c->get_ref<const std::string&>();
                    // The new challenge must be well formed as well as different, or the link
                    // would be left with a text that open_clock_lan_link would have refused.
                    if (parse_lan_challenge(text) && text != link.challenge) {
                        link.challenge = text;
                        continue;
                    }
                }
            }
            return make_error("Clock LAN pairing was rejected");
        }
        auto body = read_clock_lan_reply(post.reply);
        if (!body) return step_error(deadline, body.error().text());
        auto envelope = read_local_intercom_envelope(*body);
        if (!envelope) return make_error("Invalid clock LAN response");
        // post.nonce belongs to the latest POST, so after a retry the answer is matched to the
        // second request.
        return open_intercom_reply(link, intercom_answer_aad(post.nonce), *envelope);
    }
}

}  // namespace

// --- WebSocket mode ----------------------------------------------------------

// What the shared slot holds: the one kept socket with the URL it was
// opened for.
class LanWsSession {
public:
    // Held from connect to the answer: WebSocket exchanges run one at a time.
    std::timed_mutex mutex;
    // Null while the slot is empty. `ws` and `url` are set and cleared together, under `mutex`.
    std::unique_ptr<util::WsClient> ws;
    std::string url;

    // Closes and forgets the socket; the slot is empty afterwards.
    void drop() {
        // Also called on an empty slot, hence the null check.
        if (ws) ws->drop();
        ws.reset();
        url.clear();
    }
};

namespace {

// The slot's session, made on first use. Only this file puts anything into
// the slot, so the cast is sound.
std::shared_ptr<LanWsSession> session_of(LanWsSessionSlot& slot) {
    // The slot's mutex is held only to find or make the session. Waiting for a running exchange
    // happens on the session's own mutex, and the returned pointer keeps the session alive
    // meanwhile.
    std::lock_guard guard(slot.mutex);
    if (!slot.session) slot.session = std::make_shared<LanWsSession>();
    return std::static_pointer_cast<LanWsSession>(slot.session);
}

Status ws_connect(LanWsSession& s, const std::string& url, const LanDeadline* deadline) {
    util::WsClientOptions options;
    options.max_message_bytes = kLanWsMessageMaxBytes;
    // The nearer limit wins: with 1.5 s left before the deadline, connecting gets 1.5 s and not 2
    // s.
    const auto until = earlier(Clock::now() + kLanWsConnectTimeout, deadline);
    auto client = util::WsClient::connect(url, options, until);
    if (!client) {
        s.drop();
        if (client.error().code() == util::kWsTimeoutCode) return step_error(deadline, "Clock connection timed out");
        return step_error(deadline, "Could not connect to clock WebSocket");
    }
    s.ws = std::move(client).value();
    // Stored only after a successful connect, so a matching URL means the kept socket was opened
    // for it.
    s.url = url;
    return {};
}

// Sends one text message and waits for the first message back; pings and
// pongs are answered and skipped inside the read.
Result<std::string> ws_step(LanWsSession& s, const std::string& message, const LanDeadline* deadline) {
    // One limit covers both sending and reading: if the send takes 1 s, 3 s of the 4 s remain for
    // the answer.
    const auto until = earlier(Clock::now() + kLanWsStepTimeout, deadline);
    if (auto sent = s.ws->send_text(message, until); !sent) {
        if (sent.error().code() == util::kWsTimeoutCode) return step_error(deadline, "Clock response timed out");
        return step_error(deadline, "Clock WebSocket send failed");
    }
    auto got = s.ws->read(until);
    if (!got) {
        const auto& code = got.error().code();
        if (code == util::kWsTimeoutCode) return step_error(deadline, "Clock response timed out");
        if (code == util::kWsClosedCode) return step_error(deadline, "Clock WebSocket disconnected");
        return step_error(deadline, "Clock WebSocket read failed");
    }
    // A message that is not text cannot carry an envelope, so it is reported like a lost
    // connection and the caller drops the socket.
    if (!got->text) return step_error(deadline, "Clock WebSocket disconnected");
    return std::move(got->data);
}

Result<Json> ws_exchange(ClockLanLink& link, const Json& command, const LanDeadline* deadline) {
    VANTREL_TRY(LocalIntercomEnvelope envelope, seal_intercom_request(link, command));
    // ws is the counterpart of plain http, so a base with another scheme, such as https, is
    // refused instead of being moved to an unencrypted socket.
    if (link.base.scheme != "http") return make_error("Invalid LAN WebSocket scheme");
    if (deadline_passed(deadline)) return deadline_error(*deadline);
    ClockUrl ws_base = link.base;
    ws_base.scheme = "ws";
    const std::string url = ws_base.join(kLocalTalkWsPath);

    const std::shared_ptr<LanWsSession> session = session_of(*link.ws_slot);
    LanWsSession& s = *session;
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (deadline) {
        // Waiting for another exchange to finish counts against the deadline. Without one, the
        // wait lasts as long as that exchange does.
        if (!lock.try_lock_until(deadline->at)) return deadline_error(*deadline);
    } else {
        lock.lock();
    }
    // There is a single kept socket, so a command for another address closes the present one
    // before connecting.
    if (!s.ws || s.url != url) {
        s.drop();
        VANTREL_TRY_STATUS(ws_connect(s, url, deadline));
    }
    auto answer = ws_step(s, write_local_intercom_envelope(envelope), deadline);
    if (!answer) {
        // The socket cannot be kept after a failed step: an answer arriving late would be read as
        // the reply to the next command.
        s.drop();
        return std::move(answer).error();
    }
    auto parsed = parse_clock_reply_json(*answer);
    Result<LocalIntercomEnvelope> reply =
        parsed ? read_local_intercom_envelope(*parsed) : Result<LocalIntercomEnvelope>(parsed.error());
    if (!reply) {
        s.drop();
        return make_error("Invalid clock response");
    }
    // Opening the reply needs only the link and local data, so the next exchange may start
    // already. A reply that fails to open therefore leaves the socket in place.
    lock.unlock();
    return open_intercom_reply(link, intercom_answer_aad(envelope.nonce), *reply);
}

}  // namespace

bool lan_ws_session_is_open(LanWsSessionSlot& slot) {
    const std::shared_ptr<LanWsSession> session = session_of(slot);
    std::lock_guard lock(session->mutex);
    // Tells whether a socket is kept, without probing it. One the clock has closed since the last
    // exchange still counts as open until an exchange fails and drops it.
    return session->ws != nullptr;
}

Result<Json> clock_lan_ws_exchange(ClockLanLink& link, const util::HttpClient& client, const Json& command,
                                   const LanDeadline* deadline) {
    // The slot alone decides. WebSocket mode leaves `client` unused and does not renew the
    // challenge.
    if (link.ws_slot) return ws_exchange(link, command, deadline);
    return http_exchange(link, client, command, deadline);
}

}  // namespace vantrel::transport::lan
