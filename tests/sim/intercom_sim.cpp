/*
 * Plays the clock's side of a sealed intercom exchange, over HTTP POST and over a WebSocket. Both
 * transports hand the message text to State::process, which takes one queued fault, opens the
 * AES-256-GCM envelope, runs the JSON command inside and seals the answer. A client first reads
 * the current challenge from the state route, because a request opens only if it was sealed with
 * that challenge; the answer is bound in turn to the request's nonce. The peer's handlers and the
 * test's own calls meet in one State under one mutex.
 */
#include "sim/intercom_sim.hpp"

#include <cctype>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vantrel::sim {

using nlohmann::json;

namespace {

// The firmware's associated-data labels.
constexpr std::string_view kRequestLabel = "vantrel-local-intercom-request";
// Both labels are prefixes: the challenge follows the request label and the request's nonce text
// follows this one, so a request can't pass for an answer.
constexpr std::string_view kAnswerLabel = "vantrel-local-intercom-response";
// Most raw bytes one pull returns; 960 divides by 3, so a full piece is 1280 base64 characters
// without padding.
constexpr std::size_t kPieceMax = 960;
constexpr std::size_t kClipMax = 262144;

// Makes the key, challenges and nonces; aborting on failure keeps a run from going on with the
// zero-filled buffer.
std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
    return out;
}

// The loop variable is unsigned so that bytes from 0x80 up can't index the digit table with a
// negative number.
std::string to_hex(std::string_view bytes, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes lowercase digits only: "0c" gives byte 12, while "0C" or an odd length gives nullopt.
// Empty text gives an empty string, so callers check the length themselves.
std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto nib = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nib(text[i]), lo = nib(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 12 bytes need 16 characters
// plus one, and the resize drops the NUL again.
std::string b64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The alphabet is checked first because EVP_DecodeBlock skips surrounding whitespace, which would
// let sloppy text through.
std::optional<std::string> b64_decode(std::string_view text) {
    if (text.size() % 4) return std::nullopt;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" returns 3; taking off the two
    // padding characters leaves the one real byte, "A".
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

struct CtxDel {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Returns the ciphertext with the 16-byte tag appended, the layout gcm_open expects. The key must
// be 32 bytes and the nonce 12; neither length is checked here.
std::string gcm_seal(const std::string& key, const std::string& nonce, std::string_view aad, std::string_view plain) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxDel> ctx(EVP_CIPHER_CTX_new());
    auto u = [](const auto* p) { return reinterpret_cast<const unsigned char*>(p); };
    std::string out(plain.size() + 16, '\0');
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
    // since the length has to be known when the nonce is read.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key.data()), u(nonce.data()));
    // A null output buffer marks this input as associated data: covered by the tag but not
    // encrypted. It has to go in before the plaintext.
    EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    return out;
}

// Splits the last 16 bytes off as the tag; exactly 16 bytes is a valid empty plaintext. A wrong
// key, nonce, associated data or altered byte all end in the same nullopt.
std::optional<std::string> gcm_open(const std::string& key, const std::string& nonce, std::string_view aad,
                                    std::string_view sealed) {
    if (sealed.size() < 16) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxDel> ctx(EVP_CIPHER_CTX_new());
    auto u = [](const auto* p) { return reinterpret_cast<const unsigned char*>(p); };
    const std::size_t n = sealed.size() - 16;
    std::string out(n + 16, '\0');
    std::string tag(sealed.substr(n));
    int len = 0, tail = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key.data()), u(nonce.data()));
    EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad.data()), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(sealed.data()),
                      static_cast<int>(n));
    // The tag must be set before the final call, which does the comparison. Until that succeeds,
    // out holds unauthenticated bytes, so a failure discards them.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1)
        return std::nullopt;
    out.resize(n);
    return out;
}

// A missing, negative, fractional or non-number field reads as 0. Callers therefore treat sequence
// number 0 as absent, while a missing offset means the start.
std::uint64_t u64_of(const json& j, const char* name) {
    auto it = j.find(name);
    return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

// The mutex guards every field. The peer's handlers hold a plain pointer to this object, so it
// must outlive the peer.
struct IntercomSim::State {
    mutable std::mutex mu;
    std::string key = random_bytes(32);
    std::string challenge = to_hex(random_bytes(16));
    // Taken from the front, one per processed message, whichever transport it came by.
    std::deque<IntercomFault> faults;
    AnswerHook hook;
    std::uint64_t rec_seq = 0;
    std::vector<std::uint8_t> recording;
    // The upload in progress: tts_begin sets the number and total, tts_chunk fills clip, and the
    // size of clip is also the next offset accepted.
    std::uint64_t tts_seq = 0;
    std::size_t tts_total = 0;
    std::vector<std::uint8_t> clip;
    bool played = false;
    std::vector<IntercomRecord> log;
    TaskDesk tasks;
    ClockModelPtr model;  // shared with the clock's other faces; may be none
    std::size_t posts = 0, state_reads = 0, ws_conns = 0;

    // The clock's reaction on its shared state (its lock after ours).
    void end_local_talk(std::uint64_t seq) {
        // Runs with mu already held, so the order is mu, then the model's mutex. Code that holds
        // the model's mutex must not call into this simulator, or the two can deadlock.
        if (!model) return;
        std::lock_guard g(model->mutex);
        model->end_local_talk(seq);
    }

    // The fault travels back with the result because silence, closing, a ping or a binary frame
    // can only be acted out by the transport.
    struct Processed {
        int status = 200;
        std::string body;
        std::optional<IntercomFault> fault;
    };

    // Runs under mu. A refused command is still an ordinary sealed answer with status 200; the
    // refusal is the "ok": false inside it.
    json answer_for(const json& cmd) {
        const std::string action = cmd.value("action", "");
        const std::uint64_t seq = u64_of(cmd, "seq");
        if (action == "local_talk_pull") {
            // rec_seq starts at 0, so without the zero test a command lacking seq would match
            // before any recording was set.
            if (seq == 0 || seq != rec_seq) return {{"ok", false}, {"error", "no_recording"}};
            const std::size_t offset = u64_of(cmd, "offset");
            const std::size_t max = std::min<std::size_t>(u64_of(cmd, "max_bytes"), kPieceMax);
            if (offset >= recording.size()) return {{"ok", false}, {"error", "bad_offset"}};
            // With 2000 bytes recorded and full pieces asked for, offsets 0 and 960 return 960
            // bytes each, and 1920 returns the last 80 with eof true. Offset 2000 is already
            // bad_offset.
            const std::size_t piece = std::min(recording.size() - offset, max);
            std::string bytes(recording.begin() + static_cast<std::ptrdiff_t>(offset),
                              recording.begin() + static_cast<std::ptrdiff_t>(offset + piece));
            return {{"ok", true},      {"seq", seq},
                    {"offset", offset}, {"total_bytes", recording.size()},
                    {"data", b64_encode(bytes)}, {"eof", offset + piece == recording.size()}};
        }
        if (action == "tts_begin") {
            const std::size_t total = u64_of(cmd, "total_bytes");
            if (seq == 0 || total == 0 || total > kClipMax || u64_of(cmd, "sample_rate") != 16000)
                return {{"ok", false}, {"error", "bad_begin"}};
            // A new begin drops whatever an earlier upload had stored, finished or not, and resets
            // played.
            tts_seq = seq;
            tts_total = total;
            clip.clear();
            played = false;
            return {{"ok", true}, {"total_bytes", total}};
        }
        if (action == "tts_chunk") {
            const std::size_t offset = u64_of(cmd, "offset");
            auto data = cmd.contains("data") && cmd["data"].is_string()
                            ? b64_decode(cmd["data"].get<std::string>())
                            : std::nullopt;
            // Chunks must arrive in order without gaps: after 960 stored bytes only offset 960
            // fits, so a repeated chunk is refused and clip stays as it was. The test of data
            // comes before its size is read.
            if (seq != tts_seq || !data || offset != clip.size() || clip.size() + data->size() > tts_total)
                return {{"ok", false}, {"error", "bad_chunk"}};
            clip.insert(clip.end(), data->begin(), data->end());
            return {{"ok", true}, {"offset", offset}, {"bytes", data->size()}};
        }
        if (action == "tts_play") {
            // Before any begin, a missing seq equals tts_seq and both sizes are 0; the last test
            // keeps that from counting as a complete clip.
            if (seq != tts_seq || clip.size() != tts_total || tts_total == 0)
                return {{"ok", false}, {"playing", false}, {"error", "incomplete"}};
            played = true;
            end_local_talk(seq);
            return {{"ok", true}, {"playing", true}};
        }
        if (action == "local_talk_finish") {
            end_local_talk(seq);
            return {{"ok", true}};
        }
        // The desktop's local-talk host state report.
        if (action == "local_talk_host") return {{"ok", true}};
        // The role that answers; the other faces report it from then on.
        if (action == "local_talk_role" && cmd.contains("role") && cmd["role"].is_string()) {
            if (model) {
                std::lock_guard g(model->mutex);
                model->local_talk_role = cmd["role"].get<std::string>();
                if (cmd.contains("display_name") && cmd["display_name"].is_string())
                    model->role_display_name = cmd["display_name"].get<std::string>();
            }
            return {{"ok", true}};
        }
        // The task desk sees only commands no branch above has answered, so those action names
        // take precedence over its own.
        if (auto task = tasks.answer(cmd)) return *task;
        return {{"ok", false}, {"error", "unknown_action"}};
    }

    // Status 400 means the message or the command had the wrong shape, 401 that it did not open
    // under the current key and challenge. Holding mu throughout makes commands from both
    // transports run one at a time.
    Processed process(const std::string& text, const char* transport) {
        std::lock_guard g(mu);
        if (std::string_view(transport) == "http") ++posts;
        std::optional<IntercomFault> fault;
        if (!faults.empty()) {
            // Taken before the text is parsed, so a malformed message uses up a fault too.
            fault = faults.front();
            faults.pop_front();
        }
        const json unauthorized{{"ok", false}, {"error", "unauthorized"}};
        if (fault == IntercomFault::unauthorized_new_challenge) {
            // The client's challenge is now stale and it must read the state route again. Both
            // unauthorized faults return before parsing, so the command is neither run nor logged.
            challenge = to_hex(random_bytes(16));
            return {401, unauthorized.dump(), fault};
        }
        if (fault == IntercomFault::unauthorized_same_challenge) return {401, unauthorized.dump(), fault};

        const json env = json::parse(text, nullptr, false);
        std::string nonce_text, data_text;
        if (env.is_object() && env.contains("nonce") && env["nonce"].is_string() && env.contains("data") &&
            env["data"].is_string()) {
            nonce_text = env["nonce"].get<std::string>();
            data_text = env["data"].get<std::string>();
        } else {
            return {400, json{{"ok", false}, {"error", "bad_envelope"}}.dump(), fault};
        }
        auto nonce = from_hex(nonce_text);
        auto sealed = b64_decode(data_text);
        if (!nonce || nonce->size() != 12 || !sealed) return {400, json{{"ok", false}}.dump(), fault};
        // A request sealed before a rotation carries the old challenge in its associated data and
        // fails here, giving 401.
        auto plain = gcm_open(key, *nonce, std::string(kRequestLabel) + challenge, *sealed);
        if (!plain) return {401, unauthorized.dump(), fault};
        json command = json::parse(*plain, nullptr, false);
        if (!command.is_object()) return {400, json{{"ok", false}}.dump(), fault};
        // Logged before it is answered, so refused commands appear too, each with the challenge it
        // was opened under.
        log.push_back({transport, command, challenge});

        json answer = answer_for(command);
        // The hook runs after the command has changed the state and with mu held; calling this
        // simulator's own methods from it would deadlock.
        if (hook) hook(command, answer);

        std::string answer_nonce = random_bytes(12);
        // A random nonce might have only decimal digits in hex, and would then look the same in
        // either case.
        if (fault == IntercomFault::upper_nonce) answer_nonce[0] = '\xab';  // at least one letter digit
        std::string label(kAnswerLabel);
        std::string bound = nonce_text;
        if (fault == IntercomFault::wrong_label) label = kRequestLabel;
        if (fault == IntercomFault::other_nonce) bound = to_hex(random_bytes(12));
        // The wrong_label and other_nonce faults still give a well-formed envelope with status
        // 200; the mismatch shows only when the client checks the tag.
        const std::string out = gcm_seal(key, answer_nonce, label + bound, answer.dump());
        json reply{{"nonce", to_hex(answer_nonce, fault == IntercomFault::upper_nonce)},
                   {"data", fault == IntercomFault::bad_base64 ? std::string("not*base64") : b64_encode(out)}};
        return {200, reply.dump(), fault};
    }
};

namespace {

using State = IntercomSim::State;

PeerReply state_route(State* s) {
    std::lock_guard g(s->mu);
    ++s->state_reads;
    return peer_json(json{{"local_talk_lan_ready", true}, {"local_talk_lan_challenge", s->challenge}});
}

PeerReply intercom_route(State* s, const PeerRequest& req) {
    // The command has already run by now, so a silent fault loses the answer but not its effect.
    // Faults that only a WebSocket can act out leave the HTTP reply normal, yet are used up.
    State::Processed p = s->process(req.body, "http");
    // Silence: the reply is held, then the connection goes.
    if (p.fault == IntercomFault::silence) return PeerReply{.fault = PeerFault{.delay_ms = 6000, .drop = true}};
    return PeerReply{p.status, "application/json", std::move(p.body)};
}

void ws_message(State* s, PeerSocket& ws, const std::string& data, bool binary) {
    // Returns before process, so a binary frame uses up no fault and leaves no record.
    if (binary) return;
    State::Processed p = s->process(data, "ws");
    // Checked before the transport faults: a refused message closes the socket even when its fault
    // was silence.
    if (p.status != 200) return ws.close(1008);  // policy error
    if (p.fault == IntercomFault::silence) return;
    if (p.fault == IntercomFault::close) return ws.close(1000);
    if (p.fault == IntercomFault::ping_first) ws.ping();
    if (p.fault == IntercomFault::binary_answer) ws.send_binary(std::move(p.body));
    else ws.send_text(std::move(p.body));
}

}  // namespace

// The handlers run on the peer's thread while a test calls the methods below from its own, which
// is why each goes through mu.
IntercomSim::IntercomSim() : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>()) {
    State* s = state_.get();
    peer_->route("GET", "/api/v1/parlo/state", [s](const PeerRequest&) { return state_route(s); });
    peer_->route("POST", "/api/v1/parlo/local-intercom", [s](const PeerRequest& req) { return intercom_route(s, req); });
    PeerWebSocket ws;
    ws.max_message = 16384;
    ws.on_open = [s](PeerSocket&) {
        std::lock_guard g(s->mu);
        ++s->ws_conns;
    };
    ws.on_message = [s](PeerSocket& socket, const std::string& data, bool binary) { ws_message(s, socket, data, binary); };
    peer_->websocket("/api/local-talk/ws", std::move(ws));
}

IntercomSim::~IntercomSim() = default;

std::uint16_t IntercomSim::port() const { return peer_->port(); }
std::string IntercomSim::base_url() const { return peer_->base_url() + "/"; }

// The 32 raw key bytes as 64 lowercase hex digits.
std::string IntercomSim::pairing_key() const {
    std::lock_guard g(state_->mu);
    return to_hex(state_->key);
}

std::string IntercomSim::challenge() const {
    std::lock_guard g(state_->mu);
    return state_->challenge;
}

void IntercomSim::rotate_challenge() {
    std::lock_guard g(state_->mu);
    state_->challenge = to_hex(random_bytes(16));
}

void IntercomSim::push_fault(IntercomFault fault) {
    std::lock_guard g(state_->mu);
    state_->faults.push_back(fault);
}

void IntercomSim::set_answer_hook(AnswerHook hook) {
    std::lock_guard g(state_->mu);
    state_->hook = std::move(hook);
}

// A seq of 0 makes the recording impossible to pull.
void IntercomSim::set_recording(std::uint64_t seq, std::vector<std::uint8_t> pcm) {
    std::lock_guard g(state_->mu);
    state_->rec_seq = seq;
    state_->recording = std::move(pcm);
}

// A copy of the chunks stored so far, possibly an unfinished clip; reply_played tells whether it
// was complete and started.
std::vector<std::uint8_t> IntercomSim::reply_clip() const {
    std::lock_guard g(state_->mu);
    return state_->clip;
}

void IntercomSim::share_model(ClockModelPtr model) {
    std::lock_guard g(state_->mu);
    state_->model = std::move(model);
}

bool IntercomSim::reply_played() const {
    std::lock_guard g(state_->mu);
    return state_->played;
}

// fn runs with mu held: it must not call other methods of this simulator.
void IntercomSim::with_tasks(const std::function<void(TaskDesk&)>& fn) {
    std::lock_guard g(state_->mu);
    fn(state_->tasks);
}

std::vector<IntercomRecord> IntercomSim::records() const {
    std::lock_guard g(state_->mu);
    return state_->log;
}

std::size_t IntercomSim::intercom_posts() const {
    std::lock_guard g(state_->mu);
    return state_->posts;
}

std::size_t IntercomSim::state_reads() const {
    std::lock_guard g(state_->mu);
    return state_->state_reads;
}

// Counts sockets opened since the start; closing one does not lower it.
std::size_t IntercomSim::ws_connections() const {
    std::lock_guard g(state_->mu);
    return state_->ws_conns;
}

}  // namespace vantrel::sim
