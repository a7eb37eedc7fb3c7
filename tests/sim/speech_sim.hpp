#pragma once
// Fake speech peers on 127.0.0.1, written from the request and reply
// descriptions: the cloud's text-to-speech and voice-preview endpoints
// (served on a CloudSim) and an OpenAI-compatible speech endpoint.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/cloud_sim.hpp"

namespace vantrel::sim {

// A RIFF/WAVE file of 16-bit PCM, samples interleaved; written here, apart
// from the application's codecs.
std::string sim_wav_pcm16(std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& interleaved);
// `seconds` of a 440 Hz tone at `rate`, the same on every channel.
std::vector<std::int16_t> sim_tone(std::uint32_t rate, std::uint16_t channels, double seconds);

// What POST /api/v1/cloud/tts answers to a request carrying the bearer
// token: the audio with its content type and the credit and provider
// headers when set. Any other token gets 401 {"code":"unauthorized"}, a zero
// balance 402 {"code":"insufficient_credits"}.
struct CloudTtsBehaviour {
    std::string token;
    std::string audio;
    std::string content_type = "audio/mpeg";  // empty: no header
    std::optional<std::string> credits_header;
    std::optional<std::string> provider_header;
    bool out_of_credits = false;
};
void serve_cloud_tts(CloudSim& cloud, CloudTtsBehaviour behaviour);

// POST /api/v1/cloud/tts/preview answers `reply` to every request, with or
// without a sign-in.
void serve_cloud_tts_preview(CloudSim& cloud, CloudReply reply);

// POST /v1/audio/speech: with "Authorization: Bearer <key>" and a JSON body
// naming input, model, response_format "wav" and voice, a WAV of a tone
// (24 kHz stereo unless changed); a wrong key gets 401 with an OpenAI error
// body; a request without those members 400.
class OpenAiSpeechSim {
public:
    explicit OpenAiSpeechSim(std::string api_key);
    std::string base_url() const;  // "http://127.0.0.1:<port>/v1"
    void set_wav(std::uint32_t rate, std::uint16_t channels, double seconds);
    // Replaces every answer (status, body) from then on.
    void set_reply(CloudReply reply);
    std::vector<CloudRequestRecord> requests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<CloudSim> host_;
};

}  // namespace vantrel::sim
