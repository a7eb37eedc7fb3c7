/*
 * Answers a client's cloud requests from accounts kept in memory, so sign-in, credits, device
 * binding and speech calls can be tested over real HTTP. The HTTP peer hands requests to its
 * fallback, which runs State::route under the state mutex. The route matches method and path,
 * finds the account behind the bearer token where one is needed, and builds a JSON reply. The
 * public setters take the same mutex, so a test's change lands between two built-in replies and
 * not inside one. Sessions lead to accounts by e-mail, so a sign-in or add_session has to come
 * before any route that needs a session. Faults, custom handlers and the request log go straight
 * to the peer and leave this state alone.
 */
#include "sim/cloud_sim.hpp"

#include "sim/sim_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace vantrel::sim {

using nlohmann::json;

namespace {

CloudReply json_reply(const json& j, int status = 200) { return CloudReply{status, "application/json", j.dump(), {}}; }

// The error shape that clients read by "code". The missing-session replies in route are built
// separately and carry only an "error" member.
CloudReply error_reply(int status, const std::string& code, const std::string& message) {
    return json_reply(json{{"ok", false}, {"code", code}, {"message", message}}, status);
}

// A missing member, a non-string value and a body that is no object all give "", so callers treat
// them like an empty string. The contains test has to come before the lookup, because operator[]
// on a const json must not be given an absent key.
std::string text_member(const json& j, const char* name) {
    if (j.is_object() && j.contains(name) && j[name].is_string()) return j[name].get<std::string>();
    return "";
}

// 16-bit mono PCM at 16 kHz in a bare WAV.
std::string tone_wav(std::uint32_t samples) {
    std::string out;
    // Appends the low bytes of v, least significant first, as RIFF wants them: put(16000, 4)
    // writes 80 3E 00 00.
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out += "RIFF";
    // The RIFF size counts what follows its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk, 8 for
    // the data header, then 2 per sample. For 8000 samples that is 16036, in a file of 16044
    // bytes.
    put(36 + samples * 2, 4);
    out += "WAVEfmt ";
    // The fmt chunk: 16 bytes long, format 1 (PCM), 1 channel, 16000 Hz, 32000 bytes per second
    // (16000 * 2), 2 bytes per frame, 16 bits per sample. A change of rate here also needs the
    // divisor in the sine below changed.
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    out += "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / 16000.0))), 2);
    return out;
}

// The account as clients may see it; the password and the device list are left out.
json user_json(const CloudAccount& a) {
    return json{{"id", a.id}, {"email", a.email}, {"display_name", a.display_name}, {"credits_balance", a.balance}};
}

// The caller checks that at + bytes lies inside b. The cast to unsigned char keeps bytes from 0x80
// up from being sign-extended into the higher bits: 80 3E reads as 0x3E80, which is 16000.
std::uint32_t le_read(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

// The fake's own reading of a RIFF/WAVE upload: its rate and sample count.
CloudSim::AsrUpload read_upload(const std::string& wav) {
    CloudSim::AsrUpload up;
    // Anything without the 12-byte RIFF/WAVE header gives a default AsrUpload, so a bad upload is
    // still recorded and not refused.
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return up;
    std::uint32_t channels = 1;
    // Walks the chunks by tag, so extra chunks before "data" do no harm. The condition guarantees
    // a whole 8-byte chunk header to read.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string tag = wav.substr(at, 4);
        const std::uint32_t size = le_read(wav, at + 4, 4);
        // Needs the 8-byte header and 16 bytes of body. Channels sit 2 bytes into the body (at +
        // 10) and the rate 4 bytes in (at + 12).
        if (tag == "fmt " && at + 24 <= wav.size()) {
            // At least 1, because the count is a divisor for the data chunk.
            channels = std::max<std::uint32_t>(le_read(wav, at + 10, 2), 1);
            up.rate = le_read(wav, at + 12, 4);
        }
        // The declared size is capped at the bytes really present, so a cut-off file counts only
        // what arrived. Samples are counted per channel and taken as 16-bit: 16000 bytes give 8000
        // in mono and 4000 in stereo. The channel count is known only if "fmt " came first;
        // otherwise mono is assumed.
        if (tag == "data") up.samples = std::min<std::uint64_t>(size, wav.size() - at - 8) / (2 * channels);
        at += 8 + size + (size & 1);
    }
    return up;
}

}  // namespace

// Held through a shared_ptr by both CloudSim and the peer's fallback. The member functions do not
// lock; their caller holds the mutex.
struct CloudSim::State {
    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, CloudAccount> accounts;  // by e-mail
    std::map<std::string, std::string> sessions;   // token -> e-mail
    std::map<std::string, std::int64_t> vouchers;
    // Only the key's presence counts; verify-code does not look at the value.
    std::map<std::string, bool> code_sent;  // e-mail -> a code was mailed
    bool demo_enabled = false;
    json providers_reply = json{{"tts_providers", json::array({"azure"})}};
    std::string asr_text = "hello from the cloud";
    std::string asr_provider = "sim-asr";
    std::string chat_reply = "Hello from the cloud brain.";
    // When set, replaces the whole built-in chat body; chat_reply is then not used.
    std::optional<json> chat_body;
    std::optional<std::string> chat_credits_header;
    std::vector<AsrUpload> asr_uploads;
    // One counter for sessions, accounts, devices, device tokens and cloned voices, so the numbers
    // of one kind have gaps. On a fresh simulator a registration gives account "u-1" and session
    // "sess-2-<email>", and a first bind then gives "dev-3" and "dtok-4".
    int next_id = 1;

    std::string new_session(const std::string& email) {
        std::string token = "sess-" + std::to_string(next_id++) + "-" + email;
        sessions[token] = email;
        return token;
    }

    // The account must exist already: accounts[email] would otherwise create an empty one. Earlier
    // sessions of the same account stay valid.
    CloudReply signed_in(const std::string& email) {
        const std::string token = new_session(email);
        return json_reply(json{{"ok", true}, {"session_token", token}, {"user", user_json(accounts[email])}});
    }

    // Null when the header is missing, does not start with exactly "Bearer ", names an unknown
    // token, or the session's e-mail has no account. The pointer goes into the map, so use it only
    // while the mutex is held.
    CloudAccount* bearer_account(const CloudRequestRecord& req) {
        auto auth = req.header("Authorization");
        if (!auth || auth->rfind("Bearer ", 0) != 0) return nullptr;
        auto it = sessions.find(auth->substr(7));
        if (it == sessions.end()) return nullptr;
        auto acc = accounts.find(it->second);
        return acc == accounts.end() ? nullptr : &acc->second;
    }

    // The built-in routes (mutex held).
    CloudReply route(const CloudRequestRecord& req) {
        // Routes compare this text exactly; those that take an id or a family of paths test a
        // prefix of req.path instead.
        const std::string key = req.method + " " + req.path;
        const json body = req.parsed_body();
        if (key == "GET /api/auth/providers") {
            json p{{"providers",
                    {{"emailPassword", true}, {"emailOtp", true}, {"googleOAuth", true}, {"demoLogin", demo_enabled}}}};
            if (demo_enabled) p["demoEmail"] = kDemoEmail;
            return json_reply(p);
        }
        if (key == "POST /api/auth/demo-login") {
            // The demo account is made at the first demo sign-in with 100 credits. Later sign-ins
            // find it again, so credits spent stay spent, and an account a test added under the
            // same e-mail is kept.
            if (!demo_enabled) return error_reply(403, "demo_disabled", "Demo sign-in is disabled");
            if (!accounts.count(kDemoEmail))
                accounts[kDemoEmail] = CloudAccount{"demo", kDemoEmail, "", "Demo", 100, json::array()};
            return signed_in(kDemoEmail);
        }
        if (key == "POST /api/auth/email/login") {
            auto it = accounts.find(text_member(body, "email"));
            // An unknown e-mail and a wrong password get the same reply, so a client cannot tell
            // them apart.
            if (it == accounts.end() || it->second.password != text_member(body, "password"))
                return error_reply(401, "invalid_credentials", "Invalid email or password");
            return signed_in(it->first);
        }
        if (key == "POST /api/auth/email/register") {
            const std::string email = text_member(body, "email");
            if (email.empty()) return error_reply(400, "invalid_email", "Email is required");
            // Checked before the assignment below, which would otherwise replace the existing
            // account with its credits and devices.
            if (accounts.count(email)) return error_reply(409, "email_taken", "Email already registered");
            accounts[email] = CloudAccount{"u-" + std::to_string(next_id++), email, text_member(body, "password"),
                                           text_member(body, "display_name"), 0, json::array()};
            return signed_in(email);
        }
        if (key == "POST /api/auth/email/send-code") {
            // Nothing is mailed: the address is only marked, and verify-code then accepts the
            // fixed kEmailCode for it.
            code_sent[text_member(body, "email")] = true;
            return json_reply(json{{"ok", true}});
        }
        if (key == "POST /api/auth/email/verify-code") {
            const std::string email = text_member(body, "email");
            if (!code_sent.count(email) || text_member(body, "code") != kEmailCode)
                return error_reply(400, "invalid_code", "Invalid or expired code");
            // A verified address without an account gets one with no credits, so this route serves
            // as sign-up too.
            if (!accounts.count(email))
                accounts[email] = CloudAccount{"u-" + std::to_string(next_id++), email, "", "", 0, json::array()};
            return signed_in(email);
        }
        // Must stay above the session check: its path starts with "/api/v1/cloud/", so below it a
        // signed-out client would get 401.
        if (key == "GET /api/v1/cloud/providers") return json_reply(providers_reply);

        // Everything else needs a session.
        CloudAccount* acc = bearer_account(req);
        // Past this check acc is not null for the routes listed. The two device-changing routes
        // are not listed and test acc themselves; a new route outside the cloud prefix must do one
        // or the other before it uses acc. An unknown path under the prefix answers 401 without a
        // session and 404 with one.
        if (key == "GET /api/auth/me" || key == "GET /api/v1/devices" || key == "GET /api/v1/credits/summary" ||
            key == "POST /api/v1/credits/redeem" || req.path.rfind("/api/v1/cloud/", 0) == 0) {
            if (!acc) return json_reply(json{{"error", "Token expired"}}, 401);
        }
        if (key == "GET /api/auth/me") return json_reply(json{{"user", user_json(*acc)}});
        if (key == "GET /api/v1/devices") return json_reply(json{{"devices", acc->devices}});
        if (key == "GET /api/v1/credits/summary")
            return json_reply(json{{"summary", {{"balance", acc->balance}, {"total_earned", acc->balance}, {"total_spent", 0}}}});
        if (key == "POST /api/v1/credits/redeem") {
            auto it = vouchers.find(text_member(body, "code"));
            if (it == vouchers.end()) return error_reply(400, "invalid_code", "兑换码无效或已使用");
            // Copied before the erase, which invalidates the iterator. Erasing makes a voucher
            // work once: a voucher of 50 takes a balance of 100 to 150, and a second try gets 400.
            const std::int64_t added = it->second;
            vouchers.erase(it);
            acc->balance += added;
            return json_reply(
                json{{"ok", true}, {"credits_added", added}, {"credits_balance", acc->balance}, {"message", ""}});
        }
        if (key == "POST /api/v1/devices/bind-direct") {
            if (!acc) return json_reply(json{{"error", "Token expired"}}, 401);
            const std::string mac = text_member(body, "device_mac");
            if (mac.empty()) return error_reply(400, "invalid_mac", "device_mac is required");
            // Binding the same clock again updates its entry.
            json* device = nullptr;
            for (auto& d : acc->devices)
                if (d.is_object() && d.value("device_mac", "") == mac) device = &d;
            if (!device) {
                acc->devices.push_back(json{{"id", "dev-" + std::to_string(next_id++)},
                                            {"device_mac", mac},
                                            {"system_prompt", ""},
                                            {"tts_voice", "auto"},
                                            {"language", ""},
                                            {"online", false}});
                // Taken after push_back, which may move the array's elements.
                device = &acc->devices.back();
            }
            // Written on every bind, so a member the request leaves out becomes "". The prompt,
            // voice and language set at the first bind are not touched here.
            for (const char* k : {"sku", "fw_variant", "fw_version", "nickname", "avatar_id"})
                (*device)[k] = text_member(body, k);
            return json_reply(json{{"ok", true},
                                   {"device", *device},
                                   {"device_token", "dtok-" + std::to_string(next_id++)},
                                   {"bonus_awarded", 0},
                                   {"credits_balance", acc->balance}});
        }
        if (req.method == "PATCH" && req.path.rfind("/api/v1/devices/", 0) == 0) {
            if (!acc) return json_reply(json{{"error", "Token expired"}}, 401);
            const std::string id = req.path.substr(std::string("/api/v1/devices/").size());
            for (auto& d : acc->devices) {
                // Only the signed-in account's devices are searched, so another account's id gives
                // 404.
                if (!d.is_object() || d.value("id", "") != id) continue;
                // A shallow merge: each member sent replaces the stored one whole, and a null is
                // stored as null. A body that is no object changes nothing and still gets the
                // device back.
                if (body.is_object())
                    for (const auto& [k, v] : body.items()) d[k] = v;
                return json_reply(json{{"device", d}});
            }
            return error_reply(404, "device_not_found", "No such device");
        }
        if (key == "GET /api/v1/cloud/voices")
            return json_reply(json{{"voices", json::array({{{"id", "zh-TW-HsiaoChenNeural"}, {"locale", "zh-TW"}}})},
                                   {"cloned_voices", json::array({{{"id", "vc_sim_1"}, {"name", "Sim clone"}}})}});
        // Like the real service, cloning takes the sample only as a form.
        if (key == "POST /api/v1/cloud/voices/clone") {
            // Tests the prefix only, because the boundary parameter follows the media type.
            if (req.header("Content-Type").value_or("").rfind("multipart/form-data", 0) != 0)
                return error_reply(415, "unsupported_media_type", "multipart required");
            // Looks for the part's name in the raw body; the form is not parsed and the sample is
            // not kept.
            if (req.body.find("name=\"file\"") == std::string::npos) return error_reply(400, "missing_file", "missing file");
            return json_reply(json{{"ok", true}, {"voice", {{"id", "vc_sim_" + std::to_string(++next_id)}, {"name", "Sim clone"}}}});
        }
        // A sound effect the client must encode itself: half a second of 440 Hz as a WAV.
        if (key == "POST /api/v1/cloud/sfx/generate")
            return json_reply(json{{"ok", true},
                                   {"audio_b64", sim_base64_encode(tone_wav(8000))},
                                   {"needs_client_transcode", true},
                                   {"provider_used", "sim-sfx"},
                                   {"credits_charged", 15}});
        if (key == "POST /api/v1/cloud/asr") {
            if (!body.is_object() || !body.contains("audio_b64") || !body["audio_b64"].is_string() ||
                !sim_base64_decode(body["audio_b64"].get<std::string>()) || text_member(body, "format") != "wav" ||
                text_member(body, "language").empty())
                return error_reply(400, "invalid_request", "audio_b64, format and language are required");
            // Recorded before the credit check, so asr_uploads also lists requests answered with
            // 402. Requests refused as malformed are not listed.
            asr_uploads.push_back(read_upload(*sim_base64_decode(body["audio_b64"].get<std::string>())));
            if (acc->balance <= 0) return error_reply(402, "insufficient_credits", "Not enough credits");
            // One credit per request: with a balance of 1 this reply reports 0 remaining and the
            // next one gets 402.
            acc->balance -= 1;
            json reply{{"ok", true}, {"text", asr_text}, {"credits_remaining", acc->balance}};
            if (!asr_provider.empty()) reply["provider"] = asr_provider;
            return json_reply(reply);
        }
        if (key == "POST /api/v1/cloud/chat") {
            // Either a single "message" string or a "messages" array will do; their content is not
            // looked at.
            const bool one = body.is_object() && body.contains("message") && body["message"].is_string();
            const bool list = body.is_object() && body.contains("messages") && body["messages"].is_array();
            if (!one && !list) return error_reply(400, "invalid_request", "message is required");
            if (acc->balance <= 0) return error_reply(402, "insufficient_credits", "Not enough credits");
            acc->balance -= 1;
            // The credit is charged even when chat_body supplies the reply, and such a body shows
            // the new balance only if the test put it there.
            CloudReply reply = json_reply(
                chat_body ? *chat_body : json{{"ok", true}, {"reply", chat_reply}, {"credits_remaining", acc->balance}});
            if (chat_credits_header) reply.headers.emplace_back("x-credits-remaining", *chat_credits_header);
            return reply;
        }
        return error_reply(404, "not_found", "No such route");
    }
};

CloudSim::CloudSim() : state_(std::make_shared<State>()), peer_(std::make_unique<HttpPeer>()) {
    // The lambda holds its own shared_ptr to the state, not a pointer to this CloudSim, so the
    // state lives as long as the handler does. The mutex is not recursive, so nothing called from
    // route may lock it again.
    peer_->fallback([s = state_](const CloudRequestRecord& req) {
        std::lock_guard lock(s->mutex);
        return s->route(req);
    });
}

CloudSim::~CloudSim() = default;

HttpPeer& CloudSim::peer() { return *peer_; }
std::uint16_t CloudSim::port() const { return peer_->port(); }
std::string CloudSim::base_url() const { return peer_->base_url(); }
std::string CloudSim::unreachable_base_url() { return HttpPeer::unreachable_base_url(); }

void CloudSim::add_account(CloudAccount account) {
    std::lock_guard lock(state_->mutex);
    // Replaces any account with the same e-mail, balance and devices included; its sessions go on
    // working, as they hold only the e-mail. The key is read before the assignment moves the
    // account.
    state_->accounts[account.email] = std::move(account);
}

std::optional<CloudAccount> CloudSim::account(const std::string& email) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->accounts.find(email);
    if (it == state_->accounts.end()) return std::nullopt;
    // A copy, so the caller may read it without the lock; changes to it do not reach the
    // simulator.
    return it->second;
}

// The account need not exist yet, but until it does the token is answered like an expired one.
void CloudSim::add_session(const std::string& token, const std::string& email) {
    std::lock_guard lock(state_->mutex);
    state_->sessions[token] = email;
}

void CloudSim::expire_session(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    // Only this token ends; other sessions of the account go on, and an unknown token is ignored.
    state_->sessions.erase(token);
}

void CloudSim::set_demo_login(bool enabled) {
    std::lock_guard lock(state_->mutex);
    // Affects new demo sign-ins and what the auth providers route announces; open demo sessions
    // stay valid.
    state_->demo_enabled = enabled;
}

void CloudSim::add_voucher(const std::string& code, std::int64_t credits) {
    std::lock_guard lock(state_->mutex);
    state_->vouchers[code] = credits;
}

void CloudSim::set_providers_reply(json reply) {
    std::lock_guard lock(state_->mutex);
    state_->providers_reply = std::move(reply);
}

// An empty provider leaves the "provider" member out of the reply.
void CloudSim::set_asr_reply(std::string text, std::string provider) {
    std::lock_guard lock(state_->mutex);
    state_->asr_text = std::move(text);
    state_->asr_provider = std::move(provider);
}

void CloudSim::set_chat_reply(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->chat_reply = std::move(text);
}

// Sent as given in place of the built-in reply; nullopt brings the built-in one back.
void CloudSim::set_chat_reply_body(std::optional<json> body) {
    std::lock_guard lock(state_->mutex);
    state_->chat_body = std::move(body);
}

void CloudSim::set_chat_credits_header(std::optional<std::string> value) {
    std::lock_guard lock(state_->mutex);
    state_->chat_credits_header = std::move(value);
}

std::vector<CloudSim::AsrUpload> CloudSim::asr_uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->asr_uploads;
}

void CloudSim::set_fault(const std::string& method, const std::string& path, CloudFault fault) {
    // The peer applies the fault, so this only maps the fields; close_before_reply becomes drop.
    peer_->set_fault(method, path,
                     PeerFault{.delay_ms = fault.delay_ms,
                               .drop = fault.close_before_reply,
                               .status = fault.status,
                               .body = fault.body,
                               .times = fault.times,
                               .gate = fault.gate});
}

void CloudSim::clear_faults() { peer_->clear_faults(); }

// The handler is passed on as it is: nothing here wraps it in the state mutex, the session check
// or the credit charge.
void CloudSim::set_handler(const std::string& method, const std::string& path, Handler handler) {
    peer_->route(method, path, std::move(handler));
}

std::vector<CloudRequestRecord> CloudSim::requests() const { return peer_->requests(); }

std::vector<CloudRequestRecord> CloudSim::requests(const std::string& method, const std::string& path) const {
    return peer_->requests(method, path);
}

std::size_t CloudSim::count(const std::string& method, const std::string& path) const {
    return peer_->count(method, path);
}

// Empties the peer's log only; asr_uploads, accounts and sessions stay.
void CloudSim::clear_requests() { peer_->clear_requests(); }

}  // namespace vantrel::sim
