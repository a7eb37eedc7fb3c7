/*
 * Makes WAV test audio and installs HTTP handlers on a CloudSim that answer speech requests. The
 * two synthesis handlers check the bearer token before the JSON body, unless a fixed reply has
 * been set, and then return prepared audio. The cloud handlers work from copies made when they are
 * installed, while the OpenAI handler shares a locked State with its owner, so set_wav and
 * set_reply affect later requests.
 */
#include "sim/speech_sim.hpp"

#include <cmath>
#include <mutex>

namespace vantrel::sim {
namespace {

// Writes the low byte first whatever the host's byte order: 24000 (0x5DC0) in 4 bytes becomes C0
// 5D 00 00. `bytes` must not exceed 4, as shifting a 32-bit value by 32 is undefined.
void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string bearer(const CloudRequestRecord& req) {
    auto h = req.header("Authorization");
    if (!h || h->rfind("Bearer ", 0) != 0) return {};
    return h->substr(7);
}

CloudReply json_error(int status, const nlohmann::json& body) { return {status, "application/json", body.dump(), {}}; }

}  // namespace

std::string sim_wav_pcm16(std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& interleaved) {
    std::string out = "RIFF";
    const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    // 36 counts the bytes between this field and the samples: 4 for WAVE, 24 for the fmt chunk and
    // 8 for the data header. Half a second of 24 kHz stereo has 48000 data bytes, so 48036 goes
    // here.
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * channels * 2, 4);
    put_le(out, channels * 2u, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data_bytes, 4);
    for (std::int16_t s : interleaved) put_le(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

std::vector<std::int16_t> sim_tone(std::uint32_t rate, std::uint16_t channels, double seconds) {
    // A partial frame at the end is dropped. `seconds` must not be negative, since a negative
    // frame count has no defined conversion to size_t.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> out;
    out.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

void serve_cloud_tts(CloudSim& cloud, CloudTtsBehaviour b) {
    cloud.set_handler("POST", "/api/v1/cloud/tts", [b](const CloudRequestRecord& req) {
        // The order of the checks matters: a wrong token gets 401 even when out_of_credits is set,
        // and a malformed body is reported after both have passed.
        if (bearer(req) != b.token)
            return json_error(401, {{"code", "unauthorized"}, {"message", "Sign in again"}});
        if (b.out_of_credits) return json_error(402, {{"code", "insufficient_credits"}, {"message", "No credits"}});
        const auto body = req.parsed_body();
        if (!body.is_object() || !body.contains("text") || !body.contains("voice") || !body.contains("language") ||
            body.value("format", "") != "mp3")
            return json_error(400, {{"code", "bad_request"}, {"message", "text, voice, language and format"}});
        CloudReply reply{200, b.content_type, b.audio, {}};
        if (b.credits_header) reply.headers.emplace_back("x-credits-remaining", *b.credits_header);
        if (b.provider_header) reply.headers.emplace_back("x-provider", *b.provider_header);
        return reply;
    });
}

void serve_cloud_tts_preview(CloudSim& cloud, CloudReply reply) {
    cloud.set_handler("POST", "/api/v1/cloud/tts/preview", [reply](const CloudRequestRecord&) { return reply; });
}

struct OpenAiSpeechSim::State {
    std::mutex mutex;
    std::string key;
    std::string wav;
    std::optional<CloudReply> fixed;
};

OpenAiSpeechSim::OpenAiSpeechSim(std::string api_key)
    : state_(std::make_shared<State>()), host_(std::make_unique<CloudSim>()) {
    state_->key = std::move(api_key);
    state_->wav = sim_wav_pcm16(24000, 2, sim_tone(24000, 2, 0.5));
    // Capturing the shared_ptr rather than `this` keeps State alive for as long as the handler
    // exists.
    host_->set_handler("POST", "/v1/audio/speech", [st = state_](const CloudRequestRecord& req) {
        std::lock_guard lock(st->mutex);
        // Comes before the key and body checks, so a fixed reply also answers requests they would
        // turn away.
        if (st->fixed) return *st->fixed;
        if (bearer(req) != st->key)
            return json_error(401, {{"error", {{"message", "Incorrect API key provided"}, {"type", "invalid_request_error"}}}});
        const auto body = req.parsed_body();
        if (!body.is_object() || !body.contains("input") || !body.contains("model") || !body.contains("voice") ||
            body.value("response_format", "") != "wav")
            return json_error(400, {{"error", {{"message", "input, model, voice and response_format wav"}}}});
        return CloudReply{200, "audio/wav", st->wav, {}};
    });
}

std::string OpenAiSpeechSim::base_url() const { return host_->base_url() + "/v1"; }

void OpenAiSpeechSim::set_wav(std::uint32_t rate, std::uint16_t channels, double seconds) {
    std::lock_guard lock(state_->mutex);
    state_->wav = sim_wav_pcm16(rate, channels, sim_tone(rate, channels, seconds));
}

// Nothing clears `fixed`, so after this call set_wav no longer changes what clients get.
void OpenAiSpeechSim::set_reply(CloudReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fixed = std::move(reply);
}

std::vector<CloudRequestRecord> OpenAiSpeechSim::requests() const { return host_->requests("POST", "/v1/audio/speech"); }

}  // namespace vantrel::sim
