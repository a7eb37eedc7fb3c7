#pragma once
// The clock's recorder card: recordings kept as recipes (format, rate,
// length, tone, transcript) and rendered only when asked, in pieces, so a
// long recording costs no memory. Its own PELK (IMA ADPCM) encoder and WAV
// writer and its own query decoding; shares nothing with src/.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_peer.hpp"

namespace vantrel::sim {

struct SimRecording {
    std::string name;
    std::string format = "pelk";  // "pelk" or "wav"
    std::uint32_t rate = 16000;
    std::uint64_t samples = 16000;
    double tone_hz = 440.0;
    std::optional<std::string> transcript;  // the clock's own transcript
    std::vector<double> bookmarks_sec;
    std::optional<std::string> raw;  // served as it is instead of the recipe
};

struct RecorderCard {
    std::vector<SimRecording> recordings;
    bool recording = false;
    std::string storage = "sd";
    std::uint64_t free_kb = 1'000'000;
    std::uint64_t total_kb = 4'000'000;
    nlohmann::json asr_config = {{"engine", "local"}, {"language", "zh-CN"}};
    std::vector<std::string> control_actions;  // every "action" received
};

// Sizes and bytes of a recipe as the card stores it ("raw") and as its
// download route gives it (always WAV).
std::uint64_t sim_recording_size(const SimRecording& r);
std::string sim_recording_bytes(const SimRecording& r, std::uint64_t offset, std::size_t n);
std::uint64_t sim_recording_wav_size(const SimRecording& r);
std::string sim_recording_wav_bytes(const SimRecording& r, std::uint64_t offset, std::size_t n);
// The tone's sample i.
std::int16_t sim_tone_sample(const SimRecording& r, std::uint64_t i);

// The decoded value of a query parameter of a request target ("%XX" decoded,
// "+" kept), the first one of that name.
std::optional<std::string> sim_query_param(const std::string& target, const std::string& key);

// The card's routes ("/api/v1/recordings*", "/api/v1/recorder/*"); none for
// another path. The caller holds the model's lock.
std::optional<PeerReply> recorder_route(const PeerRequest& req, RecorderCard& card);

}  // namespace vantrel::sim
