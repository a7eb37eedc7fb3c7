/*
 * Holds one voice exchange with OpenAI Realtime over a WebSocket, and a key test that only
 * connects. A turn sends the session settings, the history, the recording and the request for a
 * reply, then reads messages in a loop and feeds each to the receiver until that reports finished
 * or failed. The receiver gathers audio and transcripts across messages, and its last step turns
 * the audio into a clock clip. One absolute deadline covers all sends and reads of a turn, so it
 * bounds their sum and not each step.
 */
#include "assistant/realtime_intercom.hpp"

#include <algorithm>

#include "assistant/brain_chat.hpp"
#include "assistant/openai_key.hpp"
#include "media/ima_adpcm.hpp"
#include "media/pcm16_bytes.hpp"
#include "media/resample.hpp"
#include "platform/tls_trust.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::assistant {

using util::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTimedOut = "OpenAI Realtime timed out";
constexpr std::string_view kClosed = "OpenAI closed the voice session";

// The text of a member, empty when missing or not a text.
std::string text_member(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A header value may hold tab but no other control character.
bool key_header_ok(std::string_view key) {
    return std::none_of(key.begin(), key.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// Gives a timeout and a close their fixed texts but keeps their codes, so a caller can still tell
// them apart by code. Any other error passes through unchanged.
Error connection_error(const Error& e) {
    if (e.code() == util::kWsTimeoutCode) return make_error(util::kWsTimeoutCode, std::string(kTimedOut));
    if (e.code() == util::kWsClosedCode) return make_error(util::kWsClosedCode, std::string(kClosed));
    return e;
}

// Builds the event that adds one past message to the conversation. The content type has to fit the
// role: send_turn pairs "user" with "input_text" and "assistant" with "output_text".
Json message_item(std::string_view role, std::string_view content_type, const std::string& text) {
    return Json{{"item", Json{{"content", Json::array({Json{{"text", text}, {"type", content_type}}})},
                              {"role", role},
                              {"type", "message"}}},
                {"type", "conversation.item.create"}};
}

}  // namespace

Result<std::string> openai_realtime_url() {
    VANTREL_TRY(std::string base, openai_api_base());
    std::string url;
    if (base.starts_with("https://")) url = "wss://" + base.substr(8);
    else if (base.starts_with("http://")) url = "ws://" + base.substr(7);
    else return make_error("Invalid OpenAI API address");
    url += "/realtime?model=";
    url += kRealtimeModel;
    return url;
}

Result<RealtimeConnection> connect_openai_realtime(std::string_view key, RealtimeDeadline until) {
    const std::string_view trimmed = util::trim_unicode(key);
    // Trimming has already removed line breaks at the ends, so this catches those inside the key,
    // which would cut the Authorization header short. It runs before any connection is opened.
    if (!key_header_ok(trimmed)) return make_error("Invalid OpenAI key");
    VANTREL_TRY(std::string url, openai_realtime_url());
    util::WsClientOptions options;
    options.ca_file = platform::tls_trust_settings().ca_file;
    options.headers.push_back({"Authorization", "Bearer " + std::string(trimmed)});
    auto connection = util::WsClient::connect(url, options, until);
    if (!connection) {
        if (connection.error().code() == util::kWsTimeoutCode)
            return make_error(util::kWsTimeoutCode, std::string(kTimedOut));
        if (connection.error().code() == util::kWsAddressCode) return make_error("Invalid OpenAI key");
        return make_error("OpenAI Realtime connection failed: " + connection.error().text());
    }
    return std::move(connection).value();
}

Status send_realtime_event(util::WsClient& connection, const Json& event, RealtimeDeadline until) {
    auto sent = connection.send_text(util::dump_json(event), until);
    if (!sent) return connection_error(sent.error());
    return {};
}

Json realtime_session_update(std::string_view instructions) {
    // The same format serves both directions. send_turn resamples the recording to 24 kHz and
    // finish() resamples the reply from it, so a new rate here has to be changed in both places
    // too.
    const Json format{{"rate", 24000}, {"type", "audio/pcm"}};
    // A null turn_detection turns off the service's own detection of where speech ends, which is
    // why send_turn commits the audio and requests the response itself.
    Json session{
        {"audio", Json{{"input", Json{{"format", format},
                                      {"transcription", Json{{"model", "whisper-1"}}},
                                      {"turn_detection", nullptr}}},
                       {"output", Json{{"format", format}, {"voice", "alloy"}}}}},
        {"instructions", instructions},
        {"output_modalities", Json::array({"audio"})},
        {"type", "realtime"},
    };
    return Json{{"session", std::move(session)}, {"type", "session.update"}};
}

// --- receiving ---------------------------------------------------------------

RealtimeTurnReceiver::Step RealtimeTurnReceiver::fail(std::string text) {
    error_ = make_error(std::move(text));
    return Step::failed;
}

RealtimeTurnReceiver::Step RealtimeTurnReceiver::feed(bool text, std::string_view data) {
    // Audio arrives as base64 inside JSON text, so binary messages are passed over. Event types
    // not named below are ignored in the same way.
    if (!text) return Step::more;
    auto parsed = util::parse_json_strict(data);
    // Malformed JSON ends the turn, while valid JSON that is not an object is merely skipped.
    if (!parsed) return fail(parsed.error().text());
    const Json& event = *parsed;
    if (!event.is_object()) return Step::more;
    const std::string type = text_member(event, "type");
    if (type == "conversation.item.input_audio_transcription.completed") {
        // Replaces the earlier text instead of adding to it, so the last such event wins; the
        // reply's transcript below works the same way.
        user_transcript_ = text_member(event, "transcript");
    } else if (type == "response.output_audio_transcript.done") {
        reply_transcript_ = text_member(event, "transcript");
    } else if (type == "response.output_audio.delta") {
        const auto bytes = util::base64_decode(text_member(event, "delta"));
        if (!bytes) return fail("Invalid OpenAI audio");
        // Compared by subtraction, which cannot wrap because the buffer never grows past the
        // limit. With 1530000 bytes held, a piece of 6000 still fits and one of 6002 fails the
        // turn.
        if (bytes->size() > kRealtimeReplyMaxBytes - reply_audio_.size())
            return fail("Reply exceeded clock audio capacity");
        reply_audio_.insert(reply_audio_.end(), bytes->begin(), bytes->end());
    } else if (type == "error") {
        // Only the error's code goes into the text; the service's own message is left out. Without
        // a usable code the text says "request failed".
        std::string code;
        if (const auto e = event.find("error"); e != event.end() && e->is_object()) {
            if (const auto c = e->find("code"); c != e->end() && c->is_string()) code = c->get<std::string>();
            else code = "request failed";
        } else {
            code = "request failed";
        }
        return fail("OpenAI Realtime: " + code);
    } else if (type == "response.done") {
        bool completed = false;
        if (const auto r = event.find("response"); r != event.end() && r->is_object()) {
            const auto s = r->find("status");
            completed = s != r->end() && s->is_string() && s->get_ref<const std::string&>() == "completed";
        }
        // Both conditions are needed: a completed response without audio gives nothing to play,
        // and one with another status may have been cut off, so its partial audio is not used.
        if (completed && !reply_audio_.empty()) return Step::finished;
        return fail("OpenAI did not complete the audio reply");
    }
    return Step::more;
}

Result<RealtimeTurnResult> RealtimeTurnReceiver::finish() const {
    // One second of reply is 48000 bytes, or 24000 samples, and becomes 16000 samples before
    // encoding. At the size limit, 1536000 bytes are 768000 samples, which become 512000. The
    // transcripts hold whatever arrived before the end of the response and may be empty.
    const media::Pcm16 at_24k = media::pcm16_bytes_to_samples(reply_audio_);
    VANTREL_TRY(media::Pcm16 at_16k, media::resample_pcm16_to_16k(24000, at_24k));
    return RealtimeTurnResult{media::encode_ima_adpcm(at_16k), user_transcript_, reply_transcript_};
}

// --- the turn ----------------------------------------------------------------

namespace {

// The order carries meaning: settings first, then the history so that it precedes the new
// recording, then the audio, the commit that closes it, and last the request for a response. The
// first failed send ends the turn.
Status send_turn(util::WsClient& ws, const RealtimeSessionConfig& config, RealtimeDeadline until) {
    VANTREL_TRY_STATUS(send_realtime_event(ws, realtime_session_update(config.instructions), until));
    for (const auto& [user, reply] : config.history) {
        // Either half of a pair may be empty and is then left out, so an entry without a reply
        // adds just the user's message.
        if (!user.empty()) VANTREL_TRY_STATUS(send_realtime_event(ws, message_item("user", "input_text", user), until));
        if (!reply.empty())
            VANTREL_TRY_STATUS(send_realtime_event(ws, message_item("assistant", "output_text", reply), until));
    }
    const media::Pcm16 at_24k = media::resample_16k_to_24k(config.samples);
    const std::string bytes = media::pcm16_samples_to_bytes(at_24k);
    // A piece of 24000 bytes is 12000 samples, half a second of sound; the even size keeps a
    // sample from being split between two events. For example, 60000 bytes go out as 24000, 24000
    // and 12000.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kRealtimeUploadPieceBytes) {
        const std::string_view piece =
            std::string_view(bytes).substr(offset, std::min(kRealtimeUploadPieceBytes, bytes.size() - offset));
        const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
        const Json append{{"audio", util::base64_encode(std::span<const std::uint8_t>(p, piece.size()))},
                          {"type", "input_audio_buffer.append"}};
        VANTREL_TRY_STATUS(send_realtime_event(ws, append, until));
    }
    VANTREL_TRY_STATUS(send_realtime_event(ws, Json{{"type", "input_audio_buffer.commit"}}, until));
    VANTREL_TRY_STATUS(send_realtime_event(ws, Json{{"type", "response.create"}}, until));
    return {};
}

Result<RealtimeTurnResult> run_turn(util::WsClient& ws, const RealtimeSessionConfig& config,
                                    RealtimeDeadline until) {
    VANTREL_TRY_STATUS(send_turn(ws, config, until));
    RealtimeTurnReceiver receiver;
    // The loop has no count of its own: if the service never finishes, the read fails at the
    // deadline and ends it.
    for (;;) {
        auto message = ws.read(until);
        if (!message) return connection_error(message.error());
        switch (receiver.feed(message->text, message->data)) {
            case RealtimeTurnReceiver::Step::more: break;
            case RealtimeTurnReceiver::Step::failed: return receiver.error();
            case RealtimeTurnReceiver::Step::finished: return receiver.finish();
        }
    }
}

}  // namespace

Result<RealtimeTurnResult> openai_realtime_voice_turn(RealtimeConnection connection,
                                                      const RealtimeSessionConfig& config, RealtimeDeadline until) {
    // An empty pointer is answered like a closed session, so the dereference below always has a
    // connection.
    if (!connection) return make_error(util::kWsClosedCode, std::string(kClosed));
    auto result = run_turn(*connection, config, until);
    // run_turn returns from several places, so the drop sits here where success and failure both
    // pass. The result owns its data and does not need the connection.
    connection->drop();
    return result;
}

Status test_openai_intercom_key(const std::optional<std::string>& key, std::chrono::milliseconds limit) {
    std::string chosen;
    // Blank text counts as no key, so the stored one is tested instead. The chosen key is passed
    // on untrimmed because connect_openai_realtime trims it.
    if (key && !util::trim_unicode(*key).empty()) {
        chosen = *key;
    } else {
        VANTREL_TRY(chosen, require_openai_intercom_key());
    }
    // The limit starts once the key is known (the store may have prompted).
    auto connection = connect_openai_realtime(chosen, Clock::now() + limit);
    // An accepted connection is the whole test: the key travels in the opening handshake, so no
    // event has to be sent.
    if (!connection) return std::move(connection).error();
    (*connection)->drop();
    return {};
}

}  // namespace vantrel::assistant
